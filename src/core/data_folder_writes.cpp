/*
 * Decides whether and where a write into the data folder may go. One process-wide guard keeps a
 * descriptor of the locked folder with its path, device and inode. Paths outside that folder pass
 * through unchanged. Paths inside are refused unless the state is held and the path still leads to
 * the same device and inode; then they become relative to the descriptor. Guarding has to begin
 * first, since without a descriptor each path counts as outside.
 */
#include "core/data_folder_writes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <optional>

#include <fmt/core.h>

#include "proc/unique_fd.h"
#include "support/text.h"

namespace caldrow {
namespace fs = std::filesystem;
namespace {

// The mutex covers the fields other than `state`, which is atomic so that it can be set and read
// without waiting. Device and inode together tell the locked folder from another one at the same
// path.
struct Guard {
    std::mutex mutex;
    std::shared_ptr<const UniqueFd> folder;  // none: writes go by path
    fs::path data_dir;
    dev_t device = 0;
    ino_t inode = 0;
    std::atomic<DataFolderState> state = DataFolderState::held;
};

Guard& guard() {
    static Guard* one = new Guard;  // used by writes of any thread until the process ends
    return *one;
}

// `path` relative to the data folder, or none when it lies outside.
std::optional<fs::path> inside_data_folder(const fs::path& path, const fs::path& data_dir) {
    // Works on the text alone, without following symbolic links. With /d/app as the data folder,
    // /d/app/x/../a.json gives "a.json", /d/app itself gives ".", and /d/other gives "../other",
    // which is outside. A relative path against an absolute folder gives an empty result and is
    // outside too.
    fs::path inside = path.lexically_normal().lexically_relative(data_dir);
    if (inside.empty() || *inside.begin() == "..") return std::nullopt;
    return inside;
}

}  // namespace

void guard_data_folder_writes(int folder, const fs::path& data_dir) {
    // A descriptor of its own, so the guard doesn't depend on how long the caller keeps `folder`
    // open.
    auto copy = std::make_shared<const UniqueFd>(::fcntl(folder, F_DUPFD_CLOEXEC, 0));
    struct stat info{};
    if (!*copy || ::fstat(copy->get(), &info) != 0) return;
    Guard& g = guard();
    const std::lock_guard hold(g.mutex);
    g.folder = std::move(copy);
    g.data_dir = data_dir.lexically_normal();
    g.device = info.st_dev;
    g.inode = info.st_ino;
    g.state = DataFolderState::held;
}

void stop_guarding_data_folder_writes() {
    Guard& g = guard();
    const std::lock_guard hold(g.mutex);
    // Targets handed out earlier still share the descriptor, so it stays open until the last of
    // them is gone.
    g.folder.reset();
    g.state = DataFolderState::held;
}

void set_data_folder_state(DataFolderState state) {
    Guard& g = guard();
    // Nothing brings a lost folder back: the other Caldrow may be writing there.
    DataFolderState was = g.state.load();
    // A failed exchange reloads `was`, so a `lost` set by another thread meanwhile ends the loop
    // instead of being overwritten.
    while (was != DataFolderState::lost && !g.state.compare_exchange_weak(was, state)) {
    }
}

DataFolderState data_folder_state() { return guard().state.load(); }

Result<WriteTarget> data_folder_write_target(const fs::path& path) {
    Guard& g = guard();
    std::shared_ptr<const UniqueFd> folder;
    fs::path data_dir;
    dev_t device = 0;
    ino_t inode = 0;
    {
        // Copied out so that the stat below, which can be slow, doesn't hold up other threads. The
        // shared pointer keeps the descriptor open even if guarding stops meanwhile.
        const std::lock_guard hold(g.mutex);
        folder = g.folder;
        data_dir = g.data_dir;
        device = g.device;
        inode = g.inode;
    }
    const auto inside = folder ? inside_data_folder(path, data_dir) : std::nullopt;
    if (!inside) return WriteTarget{AT_FDCWD, path.native(), nullptr};

    const DataFolderState state = g.state.load();
    if (state != DataFolderState::held) return std::unexpected(data_folder_refusal(state, data_dir));
    // Looked at on every write: a moved parent tells the watch nothing for seconds.
    struct stat now{};
    // The open descriptor keeps the old inode from being reused, so a new folder made at this path
    // can't match both numbers. Only this write is refused: the shared state stays as it is.
    if (::stat(data_dir.c_str(), &now) != 0 || now.st_dev != device || now.st_ino != inode) {
        return std::unexpected(data_folder_refusal(DataFolderState::away, data_dir));
    }
    // Should the folder move between that look and the write, the write still lands in it.
    return WriteTarget{folder->get(), inside->native(), std::move(folder)};
}

Result<void> data_folder_writable(const fs::path& path) {
    auto target = data_folder_write_target(path);
    if (!target) return std::unexpected(target.error());
    return {};
}

fs::path data_folder_lasting_path(const fs::path& path) {
    Guard& g = guard();
    const std::lock_guard hold(g.mutex);
    const auto inside = g.folder ? inside_data_folder(path, g.data_dir) : std::nullopt;
    if (!inside) return path;
    // Its own /proc entry, not /proc/self: the path is for other processes. Without /proc there is
    // only the path itself.
    const fs::path folder = fmt::format("/proc/{}/fd/{}", ::getpid(), g.folder->get());
    struct stat info{};
    if (::stat(folder.c_str(), &info) != 0 || info.st_ino != g.inode || info.st_dev != g.device) return path;
    return folder / *inside;
}

void end_data_folder_lasting_paths() {
    Guard& g = guard();
    const std::lock_guard hold(g.mutex);
    if (!g.folder) return;
    const UniqueFd nothing(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    // dup2 swaps the file behind the same number in one step, so lasting paths already handed out
    // now lead to /dev/null. The new descriptor has no close-on-exec flag, which keeps the number
    // taken across exec.
    if (nothing) ::dup2(nothing.get(), g.folder->get());
}

Error data_folder_refusal(DataFolderState state, const fs::path& data_dir) {
    if (state == DataFolderState::lost) {
        return Error(fmt::format("another Caldrow took over the data folder {}, so this one saves nothing more",
                                 path_text(data_dir)));
    }
    return Error(fmt::format(
        "Caldrow's data folder {} was moved or deleted while Caldrow ran, so nothing is saved until it's back there",
        path_text(data_dir)));
}

DataFolderNotice data_folder_notice(DataFolderState state, const fs::path& data_dir,
                                    const std::optional<fs::path>& now_at) {
    const std::string path = path_text(data_dir);
    switch (state) {
        case DataFolderState::held:
            return {"Your data folder is back", fmt::format("Caldrow saves into {} again.", path)};
        case DataFolderState::away:
            if (now_at) {
                return {"Your data folder was moved: nothing is saved",
                        fmt::format("It's now at {}. Move it back to {}, and Caldrow goes on with it as it is.",
                                    path_text(*now_at), path)};
            }
            return {"Your data folder was deleted: nothing is saved",
                    fmt::format("{} was deleted while Caldrow ran. Quit Caldrow and start it again to begin with "
                                "a new data folder.",
                                path)};
        case DataFolderState::lost: break;
    }
    return {"Another Caldrow took over the data folder",
            fmt::format("{} was moved away while this Caldrow ran, and another Caldrow started on a new folder "
                        "there. This one has stopped saving and ends now, so that the two don't overwrite each "
                        "other's workspaces, hosts and snippets; the other goes on.",
                        path)};
}

}  // namespace caldrow
