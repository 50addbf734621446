#include "core/data_folder_lock.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>

#include <array>
#include <cstring>
#include <system_error>

#include <fmt/core.h>

#include "support/text.h"

namespace caldrow {
namespace fs = std::filesystem;
namespace {

// How often the watch looks again without being told: a parent folder moved away sends no event
// to the data folder's watch. Sooner after a failed retake: a folder being removed or made passes
// through states where neither works.
constexpr int kLookAgainMillis = 5000;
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

// What the folder's watch is told: the folder itself deleted or moved, or a change to the lock
// file's name. The stores' own writes beside it are not its business.
constexpr std::uint32_t kWatched = IN_DELETE_SELF | IN_MOVE_SELF | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ONLYDIR;

// Reads the pending events; whether one of them may have touched the lock.
bool lock_touched(int events) {
    alignas(inotify_event) std::array<char, 4096> buffer{};
    bool touched = false;
    for (;;) {
        const ssize_t got = ::read(events, buffer.data(), buffer.size());
        if (got <= 0) return touched;
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + at);
            if ((event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_Q_OVERFLOW)) != 0 ||
                (event->len > 0 && std::strcmp(event->name, kDataFolderLockName) == 0)) {
                touched = true;
            }
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
}

}  // namespace

Result<DataFolderLock> lock_data_folder(const fs::path& data_dir) {
    if (const fs::path parent = data_dir.parent_path(); !parent.empty()) {
        std::error_code ec;
        fs::create_directories(parent, ec);
        if (ec) return failed_at(parent, ec.value());
    }
    if (::mkdir(data_dir.c_str(), 0700) != 0 && errno != EEXIST) return failed_at(data_dir, errno);
    DataFolderLock lock;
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

Result<void> retake_data_folder(DataFolderLock& lock, const fs::path& data_dir) {
    if (holds_data_folder(lock, data_dir)) return {};
    if (same_file(lock.folder.get(), data_dir, true)) {
        // Still our folder: only its lock file went. A second lock on the folder would be refused
        // by our own.
        auto file = take_lock_file(lock.folder.get(), data_dir);
        if (file) {
            lock.file = std::move(*file);
            return {};
        }
        // The folder itself may have gone meanwhile, as a whole folder's removal goes.
        if (same_file(lock.folder.get(), data_dir, true)) return std::unexpected(file.error());
    }
    auto fresh = lock_data_folder(data_dir);
    if (!fresh) return std::unexpected(fresh.error());
    lock = std::move(*fresh);
    return {};
}

DataFolderWatch::DataFolderWatch(DataFolderLock& lock, fs::path data_dir, std::function<void(const Error&)> lost)
    : stop_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    // Without inotify the watch still looks every few seconds. It watches from before this
    // returns, so nothing done to the folder afterwards goes unseen.
    UniqueFd inotify(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
    const int first_watch = inotify ? ::inotify_add_watch(inotify.get(), data_dir.c_str(), kWatched) : -1;
    thread_ = std::thread([&lock, stop = stop_.get(), data_dir = std::move(data_dir), lost = std::move(lost),
                           events = std::move(inotify), watch = first_watch]() mutable {
        auto watch_folder = [&] {
            if (!events) return;
            if (watch >= 0) ::inotify_rm_watch(events.get(), watch);
            watch = ::inotify_add_watch(events.get(), data_dir.c_str(), kWatched);
        };
        int look_again = kLookAgainMillis;
        for (;;) {
            std::array<pollfd, 2> ready{pollfd{stop, POLLIN, 0}, pollfd{events.get(), POLLIN, 0}};
            const int woke = ::poll(ready.data(), events ? 2 : 1, look_again);
            if (woke < 0 && errno == EINTR) continue;
            if (ready[0].revents != 0) return;
            if (woke > 0 && !lock_touched(events.get())) continue;
            look_again = kLookAgainMillis;
            if (holds_data_folder(lock, data_dir)) continue;
            auto kept = retake_data_folder(lock, data_dir);
            if (kept) {
                watch_folder();
            } else if (kept.error().os_error == EWOULDBLOCK) {
                lost(kept.error());
                return;
            } else {
                look_again = kRetryMillis;
            }
        }
    });
}

DataFolderWatch::~DataFolderWatch() {
    const std::uint64_t one = 1;
    (void)::write(stop_.get(), &one, sizeof one);
    thread_.join();
}

}  // namespace caldrow
