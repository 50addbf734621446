/*
 * Renames a damaged file to a stamped name. move_aside does no looking of its own: it leaves the
 * test for a free name to rename_no_replace and takes EEXIST as the cue to try the next number.
 */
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

}  // namespace

Result<void> rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    // EINVAL and ENOSYS are how a file system or kernel says it doesn't know the flag; other
    // errors, EEXIST among them, are final.
    if (errno != EINVAL && errno != ENOSYS) return fail_os(errno);
    struct stat info{};
    if (::lstat(to.c_str(), &info) == 0) return fail_os(EEXIST);
    if (::rename(from.c_str(), to.c_str()) != 0) return fail_os(errno);
    return {};
}

Result<std::filesystem::path> move_aside(const std::filesystem::path& path) {
    const std::string base = path.native() + ".corrupt-" + local_stamp();
    for (unsigned n = 1;; ++n) {
        const std::string candidate = n == 1 ? base : fmt::format("{}-{}", base, n);
        auto renamed = rename_no_replace(path, candidate);
        if (renamed) return std::filesystem::path(candidate);
        // Another number helps only against a taken name; retrying any other error could loop
        // forever.
        if (renamed.error().os_error != EEXIST) return std::unexpected(renamed.error());
    }
}

}  // namespace caldrow
