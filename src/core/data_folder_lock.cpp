#include "core/data_folder_lock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>

#include <system_error>

namespace caldrow {

Result<DataFolderLock> lock_data_folder(const std::filesystem::path& data_dir) {
    std::error_code ec;
    std::filesystem::create_directories(data_dir, ec);
    if (ec) return fail_os(ec.value());
    const std::filesystem::path file = data_dir / kDataFolderLockName;
    UniqueFd fd(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600));
    if (!fd) return fail_os(errno);
    while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno != EINTR) return fail_os(errno);
    }
    return DataFolderLock{std::move(fd)};
}

}  // namespace caldrow
