#include "core/data_folder_lock.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>

#include <array>
#include <system_error>

#include <fmt/core.h>

#include "support/inotify_events.h"
#include "support/text.h"

namespace caldrow {
namespace fs = std::filesystem;
namespace {

// How soon the watch looks again after a failed retake of the lock file: a folder being removed
// passes through states where that fails.
constexpr int kRetryMillis = 200;

std::unexpected<Error> failed_at(const fs::path& path, int code) {
    return std::unexpected(Error(fmt::format("{}: {}", path_text(path), os_error_text(code)), code));
}

Result<void> flock_now(int fd, const fs::path& path) {
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        if (errno == EWOULDBLOCK) {
            return std::unexpected(Error(fmt::format("another Caldrow is using {}", path_text(path)), EWOULDBLOCK));
        }
        return failed_at(path, errno);
    }
    return {};
}

// The lock file inside the locked folder, opened there (not by its path) and never through a
// link: a link would let two starts lock two different files. None on a read-only folder without
// one: the folder's own lock holds alone there.
Result<UniqueFd> take_lock_file(int folder, const fs::path& data_dir) {
    const fs::path path = data_dir / kDataFolderLockName;
    constexpr int kFlags = O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK;
    UniqueFd fd(::openat(folder, kDataFolderLockName, O_RDWR | O_CREAT | kFlags, 0600));
    if (!fd && (errno == EROFS || errno == EACCES)) {
        const int write_error = errno;
        fd = UniqueFd(::openat(folder, kDataFolderLockName, O_RDONLY | kFlags));
        if (!fd && errno == ENOENT && write_error == EROFS) return UniqueFd();
        if (!fd) errno = write_error;
    }
    if (!fd && errno == ELOOP) {
        return std::unexpected(Error(
            fmt::format("{} is a symbolic link, not Caldrow's lock file. Remove it, then start Caldrow again.", path_text(path)),
            ELOOP));
    }
    struct stat info{};
    const bool opened_file = fd && ::fstat(fd.get(), &info) == 0 && S_ISREG(info.st_mode);
    if ((fd && !opened_file) || (!fd && errno == EISDIR)) {
        return std::unexpected(Error(
            fmt::format("{} is not a file, so Caldrow can't lock it. Remove it, then start Caldrow again.", path_text(path)),
            EEXIST));
    }
    if (!fd) return failed_at(path, errno);
    if (auto locked = flock_now(fd.get(), data_dir); !locked) return std::unexpected(locked.error());
    return fd;
}

bool same_file(int fd, const fs::path& path, bool follow) {
    struct stat held{};
    struct stat now{};
    if (fd < 0 || ::fstat(fd, &held) != 0) return false;
    if ((follow ? ::stat(path.c_str(), &now) : ::lstat(path.c_str(), &now)) != 0) return false;
    return held.st_dev == now.st_dev && held.st_ino == now.st_ino;
}

// Whether another process holds the folder now at `data_dir` (not ours: that is asked first).
// The lock taken to find out is let go at once.
bool taken_by_another(const fs::path& data_dir) {
    const UniqueFd folder(::open(data_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder) return false;
    while (::flock(folder.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno != EINTR) return errno == EWOULDBLOCK;
    }
    return false;
}

// What the watch is told: the folder itself moved, or a change to its lock file's name; and from
// the folder holding it, the data folder's name gone or back (a folder held open is deleted only
// once its last descriptor closes: its own watch hears nothing of an `rm -r`) and that folder
// itself moved. The stores' own writes are not its business.
constexpr std::uint32_t kWatched = IN_DELETE_SELF | IN_MOVE_SELF | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ONLYDIR;

struct Watches {
    int folder = -1;
    int parent = -1;
    std::string name;  // the data folder's name in its parent
};

// Reads the pending events; whether one of them may have moved the folder or touched its lock.
bool lock_touched(int events, const Watches& watches) {
    bool touched = false;
    drain_inotify(events, [&](const inotify_event& event, std::string_view name) {
        const std::string_view watched = event.wd == watches.parent ? std::string_view(watches.name) : kDataFolderLockName;
        if ((event.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_Q_OVERFLOW)) != 0 || name == watched) {
            touched = true;
        }
    });
    return touched;
}

}  // namespace

Result<DataFolderLock> lock_data_folder(const fs::path& data_dir) {
    fs::path parent = data_dir.parent_path();
    if (parent.empty()) parent = ".";
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return failed_at(parent, ec.value());
    DataFolderLock lock;
    // First, and before the data folder is made: a start must not make a new folder at the path
    // of one that is only moved away for a moment.
    lock.parent = UniqueFd(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (lock.parent) {
        auto locked = flock_now(lock.parent.get(), data_dir);
        if (!locked && locked.error().os_error == EWOULDBLOCK) return std::unexpected(locked.error());
        // A folder that can't be locked (some network file systems): the data folder's own
        // locks decide alone, as they did before.
        if (!locked) lock.parent.reset();
    }
    if (::mkdir(data_dir.c_str(), 0700) != 0 && errno != EEXIST) return failed_at(data_dir, errno);
    lock.folder = UniqueFd(::open(data_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!lock.folder) return failed_at(data_dir, errno);
    if (auto locked = flock_now(lock.folder.get(), data_dir); !locked) return std::unexpected(locked.error());
    auto file = take_lock_file(lock.folder.get(), data_dir);
    if (!file) return std::unexpected(file.error());
    lock.file = std::move(*file);
    return lock;
}

bool holds_data_folder(const DataFolderLock& lock, const fs::path& data_dir) {
    if (!same_file(lock.folder.get(), data_dir, true)) return false;
    return !lock.file || same_file(lock.file.get(), data_dir / kDataFolderLockName, false);
}

Result<void> keep_lock_file(DataFolderLock& lock, const fs::path& data_dir) {
    if (!same_file(lock.folder.get(), data_dir, true)) return failed_at(data_dir, ENOENT);
    if (holds_data_folder(lock, data_dir)) return {};
    // Made in the held folder, not by its path: it may be moved away meanwhile.
    auto file = take_lock_file(lock.folder.get(), data_dir);
    if (!file) return std::unexpected(file.error());
    lock.file = std::move(*file);
    return {};
}

std::optional<fs::path> held_folder_now(const DataFolderLock& lock) {
    struct stat info{};
    if (!lock.folder || ::fstat(lock.folder.get(), &info) != 0 || info.st_nlink == 0) return std::nullopt;
    std::error_code ec;
    fs::path now = fs::read_symlink(fmt::format("/proc/self/fd/{}", lock.folder.get()), ec);
    if (ec || now.native().ends_with(" (deleted)")) return std::nullopt;
    return now;
}

DataFolderWatch::DataFolderWatch(DataFolderLock& lock, fs::path data_dir,
                                 std::function<void(const DataFolderChange&)> report, DataFolderLooks looks) {
    // Without inotify the watch still looks every few seconds. It watches the held folder from
    // before this returns, wherever the folder goes, so nothing done to it afterwards goes unseen.
    UniqueFd inotify(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
    Watches watches;
    if (inotify) {
        const fs::path parent = data_dir.has_parent_path() ? data_dir.parent_path() : fs::path(".");
        watches.folder = ::inotify_add_watch(inotify.get(), data_dir.c_str(), kWatched);
        watches.parent = ::inotify_add_watch(inotify.get(), parent.c_str(), kWatched);
        watches.name = data_dir.filename().native();
        if (watches.folder < 0) inotify.reset();
    }
    thread_.start([&lock, data_dir = std::move(data_dir), report = std::move(report), events = std::move(inotify),
                   watches = std::move(watches), held = static_cast<int>(looks.held.count()),
                   away = static_cast<int>(looks.away.count())](int stop) {
        DataFolderState state = DataFolderState::held;
        int look_again = held;
        for (;;) {
            std::array<pollfd, 2> ready{pollfd{stop, POLLIN, 0}, pollfd{events.get(), POLLIN, 0}};
            const int woke = ::poll(ready.data(), events ? 2 : 1, look_again);
            if (woke < 0 && errno == EINTR) continue;
            if (ready[0].revents != 0) return;
            if (woke > 0 && !lock_touched(events.get(), watches)) continue;

            DataFolderState now = DataFolderState::held;
            look_again = held;
            if (same_file(lock.folder.get(), data_dir, true)) {
                // A lock file that went is made again by the next look, not at once: the user
                // may be removing the whole folder, which a new file in it would stop.
                if (woke == 0 && !keep_lock_file(lock, data_dir)) look_again = kRetryMillis;
            } else {
                now = taken_by_another(data_dir) ? DataFolderState::lost : DataFolderState::away;
                look_again = away;
            }
            if (now == state) continue;
            state = now;
            report({now, now == DataFolderState::away ? held_folder_now(lock) : std::nullopt});
            if (now == DataFolderState::lost) return;
        }
    });
}

DataFolderWatch::~DataFolderWatch() = default;

}  // namespace caldrow
