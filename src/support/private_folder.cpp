/*
 * Finds or makes a folder that only this user can enter. private_folder picks the place, trying
 * the runtime folder first and the temporary one after it; private_folder_at makes the folder and
 * then judges what is really there, through the same not_private test that is_private_folder uses.
 */
#include "support/private_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include <fmt/core.h>

#include "support/text.h"

namespace caldrow {
namespace {

std::filesystem::path temp_root() {
    const char* tmp = std::getenv("TMPDIR");
    return tmp && *tmp ? tmp : "/tmp";
}

// What keeps the folder `info` describes (read without following a link) from being private to
// this user, or nothing when it is.
const char* not_private(const struct stat& info) {
    if (S_ISLNK(info.st_mode)) return "is a symbolic link";
    if (!S_ISDIR(info.st_mode)) return "is not a folder";
    if (info.st_uid != ::getuid()) return "belongs to another user";
    // One group or other bit is enough to refuse: 0750 fails, 0700 passes.
    if ((info.st_mode & 077) != 0) return "can be entered by other users";
    return nullptr;
}

}  // namespace

// mkdir never follows a link, and the look afterwards doesn't either.
Result<std::filesystem::path> private_folder_at(const std::filesystem::path& dir) {
    // EEXIST isn't a failure yet: a folder left by an earlier run goes through the same checks
    // below as a new one.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        // Kept at once, since building the message may change errno.
        const int code = errno;
        return fail(fmt::format("{} can't be made: {}", path_text(dir), os_error_text(code)));
    }
    struct stat info{};
    if (::lstat(dir.c_str(), &info) != 0) {
        const int code = errno;
        return fail(fmt::format("{} can't be read: {}", path_text(dir), os_error_text(code)));
    }
    if (const char* wrong = not_private(info)) {
        return fail(fmt::format("{} {}, so Caldrow won't keep its private files there. Remove it, or set "
                                "XDG_RUNTIME_DIR to a folder of yours only.",
                                path_text(dir), wrong));
    }
    return dir;
}

bool is_private_folder(const std::filesystem::path& dir) {
    struct stat info{};
    return ::lstat(dir.c_str(), &info) == 0 && !not_private(info);
}

Result<std::filesystem::path> private_folder(std::string_view name) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] == '/' && is_private_folder(runtime)) {
        // A failure here isn't reported; the temporary folder is tried instead, and its error is
        // the one the caller sees.
        if (auto dir = private_folder_at(std::filesystem::path(runtime) / std::string(name))) return dir;
    }
    return private_folder_at(temp_root() / fmt::format("{}-{}", name, ::getuid()));
}

}  // namespace caldrow
