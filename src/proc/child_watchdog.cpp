#include "proc/child_watchdog.h"

#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <ctime>
#include <mutex>

namespace caldrow {
namespace {

// Groups known at once; far more children than the program ever runs together.
constexpr int kMaxGroups = 4096;
// How long the groups get to end on TERM once the program is gone.
constexpr long kEndGraceMs = 1000;
constexpr long kPollMs = 50;

long now_ms() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000 + now.tv_nsec / 1'000'000;
}

void sleep_ms(long ms) {
    timespec rest{ms / 1000, (ms % 1000) * 1'000'000};
    while (::nanosleep(&rest, &rest) != 0 && errno == EINTR) {
    }
}

// A group is gone once no process carries its id; a group of another user's processes (EPERM)
// still counts as ours until it is gone.
bool group_exists(pid_t group) { return ::kill(-group, 0) == 0 || errno == EPERM; }

// The watchdog's whole life, in the forked copy of a process that may have had other threads:
// only async-signal-safe calls from here on, and no memory but this fixed table.
//
// Groups are forgotten once they are empty, checked about once a second. An id becomes free for
// reuse only when its group is empty, so a group id we still hold names our group, short of
// the system handing out every other process id within that second.
[[noreturn]] void watch(int socket, pid_t program) {
    static pid_t groups[kMaxGroups];
    int count = 0;
    auto prune = [&] {
        int kept = 0;
        for (int i = 0; i < count; ++i) {
            if (group_exists(groups[i])) groups[kept++] = groups[i];
        }
        count = kept;
    };
    long pruned_at = now_ms();
    for (;;) {
        if (now_ms() - pruned_at >= 1000) {
            prune();
            pruned_at = now_ms();
        }
        // Only the end of the connection, or our adoption by another parent, means the program
        // is gone: a failed poll or receive (no memory for a moment) would otherwise end every
        // child of a program that still runs.
        auto retry = [&](bool pause) {
            if (pause) sleep_ms(kPollMs);
            return ::getppid() == program;
        };
        pollfd ready{socket, POLLIN, 0};
        const int polled = ::poll(&ready, 1, 1000);
        if (polled < 0) {
            if (retry(errno != EINTR)) continue;
            break;
        }
        if (polled == 0) continue;
        pid_t group = 0;
        const ssize_t got = ::recv(socket, &group, sizeof group, 0);
        if (got == 0) break;  // everyone on the other side is gone
        if (got < 0) {
            if (retry(errno != EINTR && errno != EAGAIN)) continue;
            break;
        }
        if (got != static_cast<ssize_t>(sizeof group)) continue;
        if (group <= 1) continue;
        if (count == kMaxGroups) prune();
        if (count < kMaxGroups) groups[count++] = group;
    }

    for (int i = 0; i < count; ++i) ::kill(-groups[i], SIGTERM);
    const long until = now_ms() + kEndGraceMs;
    while (count > 0 && now_ms() < until) {
        sleep_ms(kPollMs);
        prune();
    }
    for (int i = 0; i < count; ++i) ::kill(-groups[i], SIGKILL);
    ::_exit(0);
}

int watchdog_socket = -1;
std::once_flag watchdog_started;

void fork_watchdog() {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) return;
    const pid_t program = ::getpid();
    // _Fork runs no fork handlers: other threads may hold the locks they would take.
    const pid_t pid = ::_Fork();
    if (pid < 0) {
        ::close(ends[0]);
        ::close(ends[1]);
        return;
    }
    if (pid == 0) {
        // Nothing of the program's but the standard streams and our end: a copy of the data
        // folder's lock, a terminal or a pipe held here would outlive the program.
        ::close(ends[0]);
        if (ends[1] != 3) {
            ::dup2(ends[1], 3);
            ::close(ends[1]);
        }
        ::close_range(4, ~0U, 0);
        (void)::chdir("/");  // nor keep the folder the program was started in from being unmounted
        // A group of its own, so that a Ctrl-C meant for the program does not end its watchdog.
        ::setpgid(0, 0);
        ::prctl(PR_SET_NAME, "caldrow-watch", 0, 0, 0);
        struct sigaction plain{};
        plain.sa_handler = SIG_DFL;
        for (int signal = 1; signal < NSIG; ++signal) ::sigaction(signal, &plain, nullptr);
        plain.sa_handler = SIG_IGN;
        for (int signal : {SIGINT, SIGQUIT, SIGHUP, SIGPIPE}) ::sigaction(signal, &plain, nullptr);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        watch(3, program);
    }
    ::close(ends[1]);
    watchdog_socket = ends[0];
}

}  // namespace

void start_child_watchdog() { std::call_once(watchdog_started, fork_watchdog); }

int child_watchdog_socket() {
    start_child_watchdog();
    return watchdog_socket;
}

}  // namespace caldrow
