/*
 * Both answers rest on stat, so a dangling link counts as missing and a link to a folder as a
 * folder.
 */
#include "support/path_checks.h"

#include <sys/stat.h>

namespace caldrow {

bool exists_following_links(const std::filesystem::path& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0;
}

bool is_folder(const std::filesystem::path& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace caldrow
