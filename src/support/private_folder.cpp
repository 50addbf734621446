#include "support/private_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>

#include "support/text.h"

namespace caldrow {
namespace {

std::filesystem::path temp_root() {
    const char* tmp = std::getenv("TMPDIR");
    return tmp && *tmp ? tmp : "/tmp";
}

Result<std::filesystem::path> fresh_temp_folder(std::string_view name) {
    static std::mutex mutex;
    static std::map<std::string, std::filesystem::path, std::less<>> made;
    std::lock_guard lock(mutex);
    const std::string key = path_text(temp_root()) + "\n" + std::string(name);
    if (auto it = made.find(key); it != made.end() && is_private_folder(it->second)) return it->second;
    std::string pattern = path_text(temp_root() / (std::string(name) + "-XXXXXX"));
    if (!::mkdtemp(pattern.data())) return fail_os(errno);
    made[key] = pattern;
    return std::filesystem::path(pattern);
}

}  // namespace

bool is_private_folder(const std::filesystem::path& dir) {
    struct stat info{};
    return ::lstat(dir.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::getuid() &&
           (info.st_mode & 077) == 0;
}

Result<std::filesystem::path> private_folder(std::string_view name) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] == '/' && is_private_folder(runtime)) {
        std::filesystem::path dir = std::filesystem::path(runtime) / std::string(name);
        if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return fail_os(errno);
        if (is_private_folder(dir)) return dir;
    }
    return fresh_temp_folder(name);
}

}  // namespace caldrow
