/*
 * Lists a folder through opendir and readdir, copying each name into a string of its own because
 * the next readdir may overwrite the entry.
 */
#include "support/list_names.h"

#include <cerrno>
#include <dirent.h>
#include <string_view>

namespace caldrow {

Result<std::vector<std::string>> list_names(const std::filesystem::path& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return fail_os(errno);
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir)) {
        std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    ::closedir(dir);
    return names;
}

}  // namespace caldrow
