#pragma once
// One process owns the data folder. Every store rewrites its whole file from its own copy, so
// two instances on one folder (a second login, an `ssh -X` session, a second session bus) would
// each erase what the other saved. The owner holds an advisory lock (flock) on a lock file in the
// folder from before any store loads until it ends.

#include <filesystem>

#include "proc/unique_fd.h"
#include "support/result.h"

namespace caldrow {

// The lock file's name in the data folder.
inline constexpr const char* kDataFolderLockName = "caldrow.lock";

// The held lock; it is let go when this is destroyed or the process ends (the descriptor is not
// inherited by children).
struct DataFolderLock {
    UniqueFd fd;
};

// Takes the lock of `data_dir`, creating the folder and the lock file when missing. Fails with
// os_error EWOULDBLOCK when another process holds it, and with the system's error when the
// folder or file can't be made or the file system can't lock.
Result<DataFolderLock> lock_data_folder(const std::filesystem::path& data_dir);

}  // namespace caldrow
