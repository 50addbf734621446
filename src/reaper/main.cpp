// caldrow-reaper: runs one program (an agent) so that nothing it starts outlives it, wherever it
// went: an agent's tool shell leads a session of its own, and what it starts with `setsid`,
// `( … &)` or `nohup … &` leaves every process group the program can signal. The reaper is a
// child subreaper, so every orphan of the tree is handed to it rather than to init, and it ends
// the whole tree it holds when the agent ends, when it is told to (SIGTERM) and when the program
// is gone, a kill -9 included.
//
//   caldrow-reaper PROGRAM ARGV0 ARGS…
//
// started by the program's child start as the leader of the agent's process group, with the
// agent's standard streams, working folder and environment, and two descriptors more:
//   3  the read end of the program's life pipe, which reaches end of file once the program is gone;
//   4  where the start's outcome goes: 4 bytes, 0 once the agent runs or the errno of its exec.
// The agent stays in the group the reaper made; the reaper itself moves to its parent's group, so
// that the program's TERM and KILL of the agent's group reach the agent and not the reaper,
// which then still ends what left the group. It exits as the agent did: its code, or its signal.
//
// Only its own processes are signalled: its children (a child's id cannot be taken by another
// process before it is reaped, which only the reaper does) and their descendants through a
// pidfd opened on the process seen in /proc, checked to be that same process by its start time.
// It includes nothing of the program's: it is a program of its own, kept small.

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <vector>

namespace {

constexpr int kLifeFd = 3;
constexpr int kReportFd = 4;
// How long what is left of the tree gets to end on TERM, once the agent has ended or the reaper
// is told to end it. Shorter than the program's shortest grace for an agent (0.6 s at quit).
constexpr long kEndGraceMs = 500;
// How long KILLs are repeated for a tree that does not end (a process in an uninterruptible wait).
constexpr long kKillLimitMs = 5000;

long now_ms() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000 + now.tv_nsec / 1'000'000;
}

struct Process {
    pid_t pid = 0;
    pid_t parent = 0;
    std::uint64_t started = 0;  // clock ticks after boot: with the pid, names one process
};

// The parent and start time from /proc/<pid>/stat (fields 4 and 22); the command name (field
// 2) may hold spaces and parentheses, so the fields resume after the last ")".
std::optional<Process> read_process(pid_t pid) {
    char path[32];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    char text[1024];
    const ssize_t got = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (got <= 0) return std::nullopt;
    text[got] = '\0';
    const char* at = std::strrchr(text, ')');
    if (at == nullptr) return std::nullopt;
    Process out{pid};
    ++at;
    for (int field = 3; field <= 22; ++field) {
        while (*at == ' ') ++at;
        if (*at == '\0') return std::nullopt;
        char* end = nullptr;
        if (field == 4) out.parent = static_cast<pid_t>(std::strtol(at, &end, 10));
        if (field == 22) out.started = std::strtoull(at, &end, 10);
        while (*at != ' ' && *at != '\0') ++at;
    }
    return out;
}

std::vector<Process> all_processes() {
    std::vector<Process> out;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return out;
    while (dirent* entry = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (pid <= 1 || *end != '\0') continue;
        if (auto process = read_process(static_cast<pid_t>(pid))) out.push_back(*process);
    }
    ::closedir(proc);
    return out;
}

// Sends `signal` to every process below this one, as it stands in /proc now.
void signal_tree(int signal) {
    const pid_t self = ::getpid();
    const std::vector<Process> processes = all_processes();
    std::vector<pid_t> below{self};
    std::vector<Process> found;
    for (std::size_t next = 0; next < below.size(); ++next) {
        for (const Process& p : processes) {
            if (p.parent != below[next]) continue;
            below.push_back(p.pid);
            found.push_back(p);
        }
    }
    for (const Process& p : found) {
        if (p.parent == self) {
            ::kill(p.pid, signal);  // ours until we reap it
            continue;
        }
        // Opened first, then checked: the descriptor names one process for good, and the check
        // proves it is the one found below us, not a newcomer that took its id since.
        const int handle = static_cast<int>(::syscall(SYS_pidfd_open, p.pid, 0));
        const std::optional<Process> now = read_process(p.pid);
        if (now && now->started == p.started) {
            if (handle >= 0) {
                (void)::syscall(SYS_pidfd_send_signal, handle, signal, nullptr, 0);
            } else if (errno == ENOSYS) {
                ::kill(p.pid, signal);  // a kernel before 5.3: checked a moment ago
            }
        }
        if (handle >= 0) ::close(handle);
    }
}

pid_t agent = -1;
std::optional<int> agent_status;

// Reaps every child that has ended; answers whether none is left at all.
bool reap_ended() {
    for (;;) {
        int status = 0;
        const pid_t pid = ::waitpid(-1, &status, WNOHANG);
        if (pid > 0) {
            if (pid == agent) agent_status = status;
            continue;
        }
        if (pid < 0 && errno == EINTR) continue;
        return pid < 0;  // ECHILD: nothing below us, alive or not yet reaped
    }
}

void drain(int signals) {
    signalfd_siginfo info{};
    while (::read(signals, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
    }
}

// Ends everything below the reaper: TERM, a short grace in which it may end, then KILL until
// nothing is left. Every orphan of the tree is our child, so "no child left" is "no tree left".
void end_tree(int signals) {
    signal_tree(SIGTERM);
    const long grace_until = now_ms() + kEndGraceMs;
    while (!reap_ended() && now_ms() < grace_until) {
        pollfd child{signals, POLLIN, 0};
        (void)::poll(&child, 1, 20);
        drain(signals);
    }
    const long kill_until = now_ms() + kKillLimitMs;
    while (!reap_ended() && now_ms() < kill_until) {
        signal_tree(SIGKILL);
        pollfd child{signals, POLLIN, 0};
        (void)::poll(&child, 1, 10);
        drain(signals);
    }
}

// Ends as the agent ended, so that the program reads the agent's own exit status.
[[noreturn]] void exit_as_agent() {
    if (agent_status && WIFEXITED(*agent_status)) ::_exit(WEXITSTATUS(*agent_status));
    const int signal = agent_status && WIFSIGNALED(*agent_status) ? WTERMSIG(*agent_status) : SIGKILL;
    const rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);  // the agent's crash, not ours to dump
    std::signal(signal, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(signal);
    ::_exit(128 + signal);
}

void report(int error) {
    while (::write(kReportFd, &error, sizeof error) < 0 && errno == EINTR) {
    }
    ::close(kReportFd);
}

// Starts the agent and answers 0, or the errno of its fork or exec.
int start_agent(char** argv, const sigset_t& previous_mask) {
    int exec_error[2];
    if (::pipe2(exec_error, O_CLOEXEC) != 0) return errno;
    const pid_t pid = ::fork();
    if (pid < 0) {
        const int error = errno;
        ::close(exec_error[0]);
        ::close(exec_error[1]);
        return error;
    }
    if (pid == 0) {
        struct sigaction plain{};
        plain.sa_handler = SIG_DFL;
        for (int signal = 1; signal < NSIG; ++signal) ::sigaction(signal, &plain, nullptr);
        ::sigprocmask(SIG_SETMASK, &previous_mask, nullptr);
        ::close(kLifeFd);
        ::close(kReportFd);
        ::execv(argv[0], argv + 1);
        const int error = errno;
        (void)::write(exec_error[1], &error, sizeof error);
        ::_exit(127);
    }
    ::close(exec_error[1]);
    int error = 0;
    ssize_t got;
    while ((got = ::read(exec_error[0], &error, sizeof error)) < 0 && errno == EINTR) {
    }
    ::close(exec_error[0]);
    if (got != static_cast<ssize_t>(sizeof error)) error = 0;  // end of file: the exec succeeded
    if (error != 0) {
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        return error;
    }
    agent = pid;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        const char usage[] = "usage: caldrow-reaper PROGRAM ARGV0 [ARGS…]\n";
        (void)::write(2, usage, sizeof usage - 1);
        return 2;
    }
    // From here on every orphan below us is ours to reap and to end.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
    ::prctl(PR_SET_NAME, "caldrow-reaper", 0, 0, 0);

    // The agent starts with the mask the program gave us (none blocked); we take our signals
    // from a descriptor instead of handlers.
    sigset_t taken, previous;
    sigemptyset(&taken);
    sigaddset(&taken, SIGCHLD);
    sigaddset(&taken, SIGTERM);
    ::sigprocmask(SIG_BLOCK, &taken, &previous);
    const int signals = ::signalfd(-1, &taken, SFD_NONBLOCK | SFD_CLOEXEC);

    const int error = signals < 0 ? errno : start_agent(argv + 1, previous);
    report(error);
    if (error != 0) return 127;

    // Keyboard and hang-up signals of the group we move to are the program's, not ours.
    for (int signal : {SIGINT, SIGQUIT, SIGHUP, SIGTSTP, SIGTTIN, SIGTTOU, SIGPIPE}) std::signal(signal, SIG_IGN);
    // Out of the agent's group (it keeps it, with the group's id, our pid, which stays taken
    // while we live): the program's KILL of that group then cannot cut our cleanup short.
    ::setpgid(0, ::getpgid(::getppid()));
    // The agent's pipes are its own: the program sees their end when the agent's tree has ended.
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    for (int target = 0; target < 3 && null >= 0; ++target) ::dup2(null, target);
    if (null > 2) ::close(null);

    for (;;) {
        pollfd waits[2] = {{kLifeFd, POLLIN, 0}, {signals, POLLIN, 0}};
        if (::poll(waits, 2, -1) < 0) {
            if (errno == EINTR || errno == ENOMEM) continue;
            break;
        }
        if (waits[0].revents != 0) {
            // Nobody writes to the pipe: any end of it but an interruption is the program's end.
            char byte;
            const ssize_t got = ::read(kLifeFd, &byte, 1);
            if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) break;
        }
        bool told_to_end = false;
        signalfd_siginfo info{};
        while (::read(signals, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
            if (info.ssi_signo == SIGTERM) told_to_end = true;
        }
        if (told_to_end) break;
        (void)reap_ended();
        if (agent_status) break;
    }
    end_tree(signals);
    exit_as_agent();
}
