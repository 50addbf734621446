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
#include "proc/tree_reaper.h"
#include "proc/unique_fd.h"
#include "support/exec_strings.h"

namespace caldrow {
namespace {

constexpr std::size_t kChildStackBytes = 64 * 1024;
// Where the tree reaper finds the life pipe and reports the start (see src/reaper/main.cpp).
constexpr int kReaperLifeFd = 3;
constexpr int kReaperReportFd = 4;

// What the child needs, prepared before it runs: it shares our memory and must not allocate.
struct Launch {
    const ChildStart* start;
    const char* executable;
    char* const* argv;
    char* const* envp;
    int watchdog;
    // Under the tree reaper: the life pipe's read end and the write end of the start's report.
    int reaper_life = -1;
    int reaper_report = -1;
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

    // The reaper's two descriptors go above its targets first, out of the way of the streams.
    const bool reaper = launch.reaper_life >= 0;
    int reaper_fds[2] = {launch.reaper_life, launch.reaper_report};
    for (int& fd : reaper_fds) {
        if (reaper && (fd = ::fcntl(fd, F_DUPFD_CLOEXEC, kReaperReportFd + 1)) < 0) give_up(launch, errno);
    }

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
    if (reaper) {
        if (::dup2(reaper_fds[0], kReaperLifeFd) != kReaperLifeFd) give_up(launch, errno);
        if (::dup2(reaper_fds[1], kReaperReportFd) != kReaperReportFd) give_up(launch, errno);
    }
    ::close_range(reaper ? kReaperReportFd + 1 : 3, ~0U, 0);

    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(launch.executable, launch.argv, launch.envp);
    give_up(launch, errno);
}

// The reaper's first word on its report pipe: 0 once the program runs under it, else the errno
// of its start (a reaper that ended without a word counts as an input/output error).
int reaper_outcome(const UniqueFd& report) {
    int error = 0;
    ssize_t got;
    while ((got = ::read(report.get(), &error, sizeof error)) < 0 && errno == EINTR) {
    }
    return got == static_cast<ssize_t>(sizeof error) ? error : EIO;
}

// Starts the child; `report_read` keeps the reaper's report pipe when one was made.
Result<pid_t> start_with_report(const ChildStart& start, UniqueFd& report_read) {
    const int watchdog = child_watchdog_socket();
    const TreeReaper* reaper = start.whole_tree ? tree_reaper() : nullptr;
    std::vector<std::string> reaper_argv;
    UniqueFd report_write;
    if (reaper) {
        reaper_argv = {reaper->program, start.executable};
        reaper_argv.insert(reaper_argv.end(), start.argv.begin(), start.argv.end());
        int report[2];
        if (::pipe2(report, O_CLOEXEC) != 0) return fail_os(errno);
        report_read = UniqueFd(report[0]);
        report_write = UniqueFd(report[1]);
    }
    const std::vector<char*> argv = exec_strings(reaper ? reaper_argv : start.argv);
    const std::vector<char*> envp = exec_strings(start.env);
    Launch launch{&start, reaper ? reaper->program.c_str() : start.executable.c_str(), argv.data(), envp.data(), watchdog};
    if (reaper) {
        launch.reaper_life = reaper->life;
        launch.reaper_report = report_write.get();
    }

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
    report_write.reset();
    const int error = launch.error != 0 ? launch.error : reaper ? reaper_outcome(report_read) : 0;
    if (error != 0) {
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        return fail_os(error);
    }
    return pid;
}

}  // namespace

Result<pid_t> start_child(const ChildStart& start) {
    UniqueFd reaper_words;
    return start_with_report(start, reaper_words);
}

Result<TreeChild> start_child_tree(ChildStart start) {
    start.whole_tree = true;
    TreeChild child;
    auto pid = start_with_report(start, child.reaper_words);
    if (!pid) return std::unexpected(pid.error());
    child.pid = *pid;
    return child;
}

}  // namespace caldrow
