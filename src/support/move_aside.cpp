#include "support/move_aside.h"

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <fmt/core.h>

namespace caldrow {
namespace {

std::string local_stamp() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y%m%d-%H%M%S", &local);
    return buffer;
}

// Renames without ever replacing what is at `to`: answers 0, or the errno (EEXIST when taken).
int rename_no_replace(const std::string& from, const std::string& to) {
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // A file system without the no-replace rename: check first, the small race accepted.
    struct stat info{};
    if (::lstat(to.c_str(), &info) == 0) return EEXIST;
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

}  // namespace

Result<std::filesystem::path> move_aside(const std::filesystem::path& path) {
    const std::string base = path.native() + ".corrupt-" + local_stamp();
    for (unsigned n = 1;; ++n) {
        const std::string candidate = n == 1 ? base : fmt::format("{}-{}", base, n);
        const int error = rename_no_replace(path.native(), candidate);
        if (error == 0) return std::filesystem::path(candidate);
        if (error != EEXIST) return fail_os(error);
    }
}

}  // namespace caldrow
