/*
 * Runs a test body in a forked child that has changed its own mounts, and carries the body's text
 * back through a pipe. Both public functions go through in_child and differ only in the mount step
 * they pass. The parent reads the pipe to its end, then reaps the child and lets the exit status
 * decide between the text, an error text and no result.
 */
#include "support/mount_namespace.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string_view>

namespace caldrow::testing {
namespace {

// Exit status by which the child reports that the namespace or the mount step failed.
constexpr int kNoNamespace = 77;

bool write_proc(const char* path, const std::string& text) {
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return ok;
}

// A mount namespace for this (single-threaded, forked) process: as root directly, otherwise
// inside a user namespace that maps the caller to root.
bool enter_mount_namespace() {
    // Both ids are read before unshare: in a new user namespace without a map they would come back
    // as the overflow id.
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    if (::unshare(CLONE_NEWNS) != 0) {
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
        // An unprivileged process may write gid_map only after setgroups is denied, so the order
        // matters. Uid 1000 gives the map "0 1000 1": one id, 1000 outside, seen as 0 inside.
        if (!write_proc("/proc/self/setgroups", "deny") || !write_proc("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
            !write_proc("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
            return false;
        }
    }
    // Private propagation on the whole tree keeps the mounts made next from spreading to the
    // parent's namespace.
    return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

std::optional<std::string> in_child(const std::function<bool()>& prepare, const std::function<std::string()>& body) {
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return "no pipe";
    const pid_t pid = ::fork();
    if (pid < 0) return "no fork";
    if (pid == 0) {
        ::close(pipe_fds[0]);
        if (!enter_mount_namespace() || !prepare()) ::_exit(kNoNamespace);
        const std::string answer = body();
        std::string_view rest = answer;
        while (!rest.empty()) {
            const ssize_t n = ::write(pipe_fds[1], rest.data(), rest.size());
            if (n <= 0) ::_exit(1);
            rest.remove_prefix(static_cast<std::size_t>(n));
        }
        ::_exit(0);
    }
    ::close(pipe_fds[1]);
    // Reading comes before waitpid: with an answer larger than the pipe's buffer, the child would
    // block in write while the parent waited for its exit.
    std::string answer;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(pipe_fds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        answer.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pipe_fds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == kNoNamespace) return std::nullopt;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child ended without an answer";
    return answer;
}

}  // namespace

std::optional<std::string> in_read_only_folder(const std::filesystem::path& folder,
                                               const std::function<std::string()>& body) {
    return in_child(
        [&] {
            // The first bind mount doesn't apply a read-only flag, so a second call remounts it
            // with MS_RDONLY.
            return ::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
                   ::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
        },
        body);
}

std::optional<std::string> on_full_disk(const std::filesystem::path& folder, std::size_t bytes,
                                        const std::function<std::string()>& body) {
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
    return in_child([&] { return ::mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) == 0; }, body);
}

}  // namespace caldrow::testing
