#pragma once
// One process owns the data folder. Every store rewrites its whole file from its own copy, so
// two instances on one folder (a second login, an `ssh -X` session, a second session bus) would
// each erase what the other saved. The owner holds an advisory lock (flock) from before any store
// loads until it ends, on three things: the folder that holds the data folder, so that a second
// start stays out even while the data folder itself is moved away; the data folder's own
// directory, which stays locked whatever happens to the files inside it; and the lock file in it,
// which older Caldrows look at. Nothing is made again at the folder's path while it runs: a
// folder moved away and back is the user's, used as it is (`DataFolderWatch`).

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/data_folder_writes.h"
#include "proc/stoppable_thread.h"
#include "proc/unique_fd.h"
#include "support/result.h"

namespace caldrow {

// The lock file's name in the data folder.
inline constexpr const char* kDataFolderLockName = "caldrow.lock";

// The held lock; it is let go when this is destroyed or the process ends (the descriptors are not
// inherited by children).
struct DataFolderLock {
    UniqueFd parent;  // the folder holding the data folder, flocked; none where it can't be locked
    UniqueFd folder;  // the data folder itself, flocked
    UniqueFd file;    // its lock file, flocked; none on a read-only folder that has no lock file

    void release() {
        file.reset();
        folder.reset();
        parent.reset();
    }
};

// Takes the lock of `data_dir`, creating the folder (0700) and the lock file when missing.
// Fails with os_error EWOULDBLOCK when another process holds it, ELOOP when the lock file is a
// symbolic link and EEXIST when it is something else than a file, each with a sentence naming
// the path; with the system's error when the folder can't be made or opened or the file system
// can't lock (EROFS for a read-only folder that can't be made). A refused start makes nothing.
Result<DataFolderLock> lock_data_folder(const std::filesystem::path& data_dir);

// Whether what `data_dir` and its lock file are now is what `lock` holds.
bool holds_data_folder(const DataFolderLock& lock, const std::filesystem::path& data_dir);

// Locks the lock file again when it went (deleted, replaced) while the folder itself is still the
// one held at `data_dir`; nothing when it still holds. Never makes the folder: fails with ENOENT
// when the folder at `data_dir` is not the one held.
Result<void> keep_lock_file(DataFolderLock& lock, const std::filesystem::path& data_dir);

// Where the held folder is now; none when it was deleted.
std::optional<std::filesystem::path> held_folder_now(const DataFolderLock& lock);

// What the watch reports.
struct DataFolderChange {
    DataFolderState state;
    std::optional<std::filesystem::path> now_at;  // away: where the folder is now; none when deleted
};

// How often the watch looks without being told: a parent folder moved away sends no event to the
// data folder's watch, and without inotify nothing does. More often while the folder is away, so
// that it is used again soon after it is back.
struct DataFolderLooks {
    std::chrono::milliseconds held{5000};
    std::chrono::milliseconds away{1000};
};

// Watches `data_dir` on a thread of its own while it lives. It reports once each time the held
// folder leaves its path (moved, deleted, a parent moved), comes back to it, or is lost: a new
// folder at the path that another process locked. The lock file is made again in the held folder
// when it goes. A change in the folder itself is seen at once; one further up, or one without
// inotify, within seconds. After `lost` the watch ends. The lock must outlive the watch.
class DataFolderWatch {
public:
    DataFolderWatch(DataFolderLock& lock, std::filesystem::path data_dir,
                    std::function<void(const DataFolderChange&)> report, DataFolderLooks looks = {});
    ~DataFolderWatch();
    DataFolderWatch(const DataFolderWatch&) = delete;
    DataFolderWatch& operator=(const DataFolderWatch&) = delete;

private:
    StoppableThread thread_;
};

}  // namespace caldrow
