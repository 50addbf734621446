// fs_read_task_output: the full output of a command an agent ran in the background. Only such
// files are read: "<id>.output" in a "tasks" folder below the agent's private folder
// "claude-<uid>" of a temporary folder. Because that folder lies in a shared /tmp, it must be
// ours and writable by nobody else, and the file is checked after opening it (no link at the
// end, a regular file with one link, owned by us), so nothing can be swapped in between.

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/core.h>

#include "offload/offload.h"
#include "workspace/local_files.h"

namespace caldrow {
namespace {

// A folder only this user can change: a real folder owned by `uid`, without group or world
// write permission.
bool is_private_folder(const std::filesystem::path& folder, uid_t uid) {
    struct stat st{};
    return ::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == uid &&
           (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool inside_agent_folder(const std::filesystem::path& canonical, uid_t uid) {
    for (const auto& folder : agent_output_folders(uid)) {
        auto resolved = canonical_path(folder);
        if (!resolved) continue;
        if (path_lies_inside(canonical, *resolved) && canonical != *resolved && is_private_folder(*resolved, uid)) {
            return true;
        }
    }
    return false;
}

Result<std::string> read_task_output(const std::string& path) {
    const uid_t uid = ::getuid();
    const std::string refusal = "not a background command's output: " + path;
    auto canonical = canonical_path(path);
    if (!canonical) return fail(path + ": " + canonical.error().message);
    if (path_extension(*canonical) != "output" || canonical->parent_path().filename() != "tasks" ||
        !inside_agent_folder(*canonical, uid)) {
        return fail(refusal);
    }
    // O_NONBLOCK: a FIFO in the file's place must not hang the open.
    const int fd = ::open(canonical->c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return fail_os(errno);
    struct stat st{};
    if (::fstat(fd, &st) != 0) {
        const int code = errno;
        ::close(fd);
        return fail_os(code);
    }
    if (!S_ISREG(st.st_mode) || st.st_nlink != 1 || st.st_uid != uid) {
        ::close(fd);
        return fail(refusal);
    }
    auto text = read_text_capped_fd(fd, static_cast<std::uint64_t>(st.st_size));
    ::close(fd);
    return text;
}

}  // namespace

std::vector<std::filesystem::path> agent_output_folders(unsigned uid) {
    const std::string name = fmt::format("claude-{}", uid);
    std::filesystem::path temp = "/tmp";
    if (const char* tmpdir = std::getenv("TMPDIR"); tmpdir && *tmpdir) temp = tmpdir;
    return {std::filesystem::path("/tmp") / name, temp / name};
}

Result<std::string> fs_read_task_output(std::string path) {
    return offload([path = std::move(path)] { return read_task_output(path); });
}

}  // namespace caldrow
