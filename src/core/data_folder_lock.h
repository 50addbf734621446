#pragma once
// One process owns the data folder. Every store rewrites its whole file from its own copy, so
// two instances on one folder (a second login, an `ssh -X` session, a second session bus) would
// each erase what the other saved. The owner holds an advisory lock (flock) from before any store
// loads until it ends, on two things: the folder's own directory, which stays locked whatever
// happens to the files inside it, and the lock file in it, which older Caldrows look at. A folder
// deleted or moved away while the owner runs is a new folder to the next start: the owner keeps
// watch and locks the new one as soon as it appears (`DataFolderWatch`).

#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "proc/unique_fd.h"
#include "support/result.h"

namespace caldrow {

// The lock file's name in the data folder.
inline constexpr const char* kDataFolderLockName = "caldrow.lock";

// The held lock; it is let go when this is destroyed or the process ends (the descriptors are not
// inherited by children).
struct DataFolderLock {
    UniqueFd folder;  // the data folder itself, flocked
    UniqueFd file;    // its lock file, flocked; none on a read-only folder that has no lock file

    void release() {
        file.reset();
        folder.reset();
    }
};

// Takes the lock of `data_dir`, creating the folder (0700) and the lock file when missing.
// Fails with os_error EWOULDBLOCK when another process holds it, ELOOP when the lock file is a
// symbolic link and EEXIST when it is something else than a file, each with a sentence naming
// the path; with the system's error when the folder can't be made or opened or the file system
// can't lock (EROFS for a read-only folder that can't be made).
Result<DataFolderLock> lock_data_folder(const std::filesystem::path& data_dir);

// Whether what `data_dir` and its lock file are now is what `lock` holds.
bool holds_data_folder(const DataFolderLock& lock, const std::filesystem::path& data_dir);

// Takes the lock anew when the folder or the lock file is no longer the one held (deleted, moved
// away, replaced); nothing when it still is. The failures of lock_data_folder, the lock as it was
// kept: EWOULDBLOCK means another process took the new folder first.
Result<void> retake_data_folder(DataFolderLock& lock, const std::filesystem::path& data_dir);

// Watches `data_dir` on a thread of its own while it lives and retakes the lock whenever its
// folder or file changes, at once for a change in the folder itself and within seconds for one
// further up (a moved parent). When another process took the folder first, `lost` runs once on
// that thread and the watch ends. The lock must outlive the watch.
class DataFolderWatch {
public:
    DataFolderWatch(DataFolderLock& lock, std::filesystem::path data_dir, std::function<void(const Error&)> lost);
    ~DataFolderWatch();
    DataFolderWatch(const DataFolderWatch&) = delete;
    DataFolderWatch& operator=(const DataFolderWatch&) = delete;

private:
    UniqueFd stop_;  // an eventfd the destructor signals
    std::thread thread_;
};

}  // namespace caldrow
