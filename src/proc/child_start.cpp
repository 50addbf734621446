#include "proc/child_start.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "proc/child_watchdog.h"
#include "support/exec_strings.h"

namespace caldrow {
namespace {

constexpr std::size_t kChildStackBytes = 64 * 1024;

// What the child needs, prepared before it runs: it shares our memory and must not allocate.
struct Launch {
    const ChildStart* start;
    char* const* argv;
    char* const* envp;
    int watchdog;
    int error = 0;  // set by the child when it gives up
};

// The child's functions (marked no_sanitize_address) leave the address sanitizer's stack
// bookkeeping alone: the child never returns from them, and its stack is unmapped once it runs
// its program.

[[gnu::no_sanitize_address]] [[noreturn]] void give_up(Launch& launch, int error) {
    launch.error = error;
    ::_exit(127);
}

// Puts `source` on descriptor `target`; a descriptor already in place only loses close-on-exec.
[[gnu::no_sanitize_address]] bool place(int source, int target) {
    if (source == target) return ::fcntl(target, F_SETFD, 0) == 0;
    return ::dup2(source, target) == target;
}

// The child, on a stack of its own and in our memory until it runs its program (this thread
// waits until then): system calls only.
[[gnu::no_sanitize_address]] int child_main(void* argument) {
    Launch& launch = *static_cast<Launch*>(argument);
    const ChildStart& start = *launch.start;
    if ((start.own_session ? ::setsid() : ::setpgid(0, 0)) < 0) give_up(launch, errno);
    // Before anything can fail or run: from here on the watchdog ends this group if we die.
    if (launch.watchdog >= 0) {
        const pid_t self = ::getpid();
        (void)::send(launch.watchdog, &self, sizeof self, MSG_NOSIGNAL);
    }
    struct sigaction plain{};
    plain.sa_handler = SIG_DFL;
    for (int signal = 1; signal < NSIG; ++signal) ::sigaction(signal, &plain, nullptr);
    if (start.cwd && ::chdir(start.cwd->c_str()) != 0) give_up(launch, errno);

    if (start.terminal) {
        const int fd = ::open(start.terminal->c_str(), O_RDWR);
        if (fd < 0) give_up(launch, errno);
        for (int target = 0; target < 3; ++target) {
            if (!place(fd, target)) give_up(launch, errno);
        }
        if (fd > 2) ::close(fd);
    } else {
        int sources[3];
        for (int target = 0; target < 3; ++target) {
            int source = start.streams[target];
            if (source == kNullDevice && (source = ::open("/dev/null", O_RDWR | O_CLOEXEC)) < 0) give_up(launch, errno);
            // A source among the standard descriptors moves up first, out of the way of the others.
            if (source >= 0 && source < 3 && source != target) {
                if ((source = ::fcntl(source, F_DUPFD_CLOEXEC, 3)) < 0) give_up(launch, errno);
            }
            sources[target] = source;
        }
        for (int target = 0; target < 3; ++target) {
            if (sources[target] != kSameStream && !place(sources[target], target)) give_up(launch, errno);
        }
    }
    ::close_range(3, ~0U, 0);

    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(start.executable.c_str(), launch.argv, launch.envp);
    give_up(launch, errno);
}

}  // namespace

Result<pid_t> start_child(const ChildStart& start) {
    const std::vector<char*> argv = exec_strings(start.argv);
    const std::vector<char*> envp = exec_strings(start.env);
    Launch launch{&start, argv.data(), envp.data(), child_watchdog_socket()};

    void* stack = ::mmap(nullptr, kChildStackBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (stack == MAP_FAILED) return fail_os(errno);
    // No handler of ours may run in the child before it has put every signal back to default.
    sigset_t all, previous;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    // Like posix_spawn: the child borrows our memory instead of copying it, and this thread
    // waits until it has run its program or given up.
    const pid_t pid = ::clone(child_main, static_cast<char*>(stack) + kChildStackBytes, CLONE_VM | CLONE_VFORK | SIGCHLD,
                              &launch);
    const int clone_error = errno;
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    ::munmap(stack, kChildStackBytes);
    if (pid < 0) return fail_os(clone_error);
    if (launch.error != 0) {
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        return fail_os(launch.error);
    }
    return pid;
}

}  // namespace caldrow
