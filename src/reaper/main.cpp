// caldrow-reaper: runs one program (an agent) so that nothing it starts outlives it, wherever it
// went: an agent's tool shell leads a session of its own, and what it starts with `setsid`,
// `( … &)` or `nohup … &` leaves every process group the program can signal. It ends the whole
// tree it holds when the agent ends, when it is told to (SIGTERM) and when the program is gone,
// a kill -9 included, and it does not exit while anything of that tree still runs.
//
//   caldrow-reaper PROGRAM ARGV0 ARGS…
//
// started by the program's child start as the leader of the agent's process group, with the
// agent's standard streams, working folder and environment, and two descriptors more:
//   3  the read end of the program's life pipe, which reaches end of file once the program is gone;
//   4  the reaper's words to the program, 4 bytes each: first 0 once the agent runs or the errno of
//      its exec; then, as it ends, kTreeEnded or kSupervisorLost. End of file before that second
//      word means the reaper itself was killed.
//
// Two processes, each a child subreaper, keep the tree, so that one of them killed outright still
// leaves one to end it: the guard (the process the program started) and below it the keeper, the
// agent's parent. Every orphan of the agent's tree is handed to the keeper. The keeper ends the tree
// when its guard is gone (a parent-death signal); the guard, when the keeper is gone before its
// last word, is handed the whole tree and ends it itself. Either way the program reads why.
//
// The agent stays in the group the guard made, so that the program's TERM and KILL of that group
// reach the agent and not the reaper. The guard moves to its parent's group, the keeper to a group
// of its own: no one group's signal ends both halves. The agent dies with its keeper (a
// parent-death KILL), so that even both halves killed at once leave no agent talking to nobody.
// The guard exits as the agent did: its code, or its signal.
//
// Only its own processes are signalled: its children (a child's id cannot be taken by another
// process before it is reaped, which only we do) and their children, found top down through
// /proc and held by a pidfd opened while their parent, ours, still lives. Ending the tree stops
// it first: SIGSTOP down the tree until one pass finds every process already stopped, when the
// pass's list is complete (a stopped process cannot fork), then SIGKILL to all of it, and again
// until no child is left; as a subreaper every orphan is reparented to us, so no child left is
// no tree left. It includes nothing of the program's: it is a program of its own, kept small.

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
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <optional>
#include <vector>

namespace {

constexpr int kLifeFd = 3;
constexpr int kReportFd = 4;
// The reaper's last word to the program (proc/tree_reaper.h reads them).
constexpr int kTreeEnded = 0;       // the tree ended with the agent, told or by itself
constexpr int kSupervisorLost = 1;  // the keeper was killed: the guard ended the tree in its place
// How long what is left of the tree gets to end on TERM, once the agent has ended or the reaper
// is told to end it. Shorter than the program's shortest grace for an agent (0.6 s at quit).
constexpr long kEndGraceMs = 500;
// Stopping passes before what was found is killed anyway (a process in an uninterruptible wait
// never shows as stopped); the tree is then swept again.
constexpr int kFreezePasses = 64;

long now_ms() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000 + now.tv_nsec / 1'000'000;
}

// A whole small file of /proc, or nothing.
std::optional<std::size_t> read_small(const char* path, char* text, std::size_t size) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::size_t got = 0;
    while (got + 1 < size) {
        const ssize_t n = ::read(fd, text + got, size - 1 - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    text[got] = '\0';
    return got;
}

// The state letter and the parent from a /proc stat file (fields 3 and 4); the command name
// (field 2) may hold spaces and parentheses, so the fields resume after the last ")".
struct Stat {
    char state = '?';
    pid_t parent = 0;
};

std::optional<Stat> read_stat(const char* path) {
    char text[1024];
    if (!read_small(path, text, sizeof text)) return std::nullopt;
    const char* at = std::strrchr(text, ')');
    if (at == nullptr || at[1] != ' ' || at[2] == '\0') return std::nullopt;
    Stat out;
    out.state = at[2];
    out.parent = static_cast<pid_t>(std::strtol(at + 3, nullptr, 10));
    return out;
}

// Stopped, traced or already dead: in no state to start anything.
bool is_still(char state) { return state == 'T' || state == 't' || state == 'Z' || state == 'X' || state == 'x'; }

std::optional<pid_t> parent_of(pid_t pid) {
    char path[48];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    const std::optional<Stat> stat = read_stat(path);
    return stat ? std::optional<pid_t>(stat->parent) : std::nullopt;
}

// Adds the children of every thread of `pid` to `out`; answers whether every thread was still
// (stopped or dead) when its children were listed, which makes that thread's list complete.
bool list_children(pid_t pid, std::vector<pid_t>& out) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/task", static_cast<int>(pid));
    DIR* tasks = ::opendir(path);
    if (tasks == nullptr) return true;  // gone
    bool still = true;
    while (dirent* entry = ::readdir(tasks)) {
        char* end = nullptr;
        const long tid = std::strtol(entry->d_name, &end, 10);
        if (tid <= 0 || *end != '\0') continue;
        std::snprintf(path, sizeof path, "/proc/%d/task/%ld/stat", static_cast<int>(pid), tid);
        if (const std::optional<Stat> stat = read_stat(path); stat && !is_still(stat->state)) still = false;
        std::snprintf(path, sizeof path, "/proc/%d/task/%ld/children", static_cast<int>(pid), tid);
        char text[8192];
        if (!read_small(path, text, sizeof text)) continue;
        for (const char* at = text; *at != '\0';) {
            const long child = std::strtol(at, &end, 10);
            if (end == at) break;
            if (child > 1) out.push_back(static_cast<pid_t>(child));
            at = end;
        }
    }
    ::closedir(tasks);
    return still;
}

// A process below us: a child of ours by its id (ours until we reap it), any other through a
// pidfd, which names that one process for good.
struct Held {
    pid_t pid = 0;
    int handle = -1;
};

bool send(const Held& process, int signal) {
    if (process.handle < 0) return ::kill(process.pid, signal) == 0;
    return ::syscall(SYS_pidfd_send_signal, process.handle, signal, nullptr, 0) == 0;
}

// One pass down the tree: each process is sent `signal` before its children are listed, and a
// child is taken as ours only when its parent, still alive under our hold, is the one listed.
struct Pass {
    std::vector<Held> found;
    bool all_still = true;  // every process was still when it was found: nothing was missed

    Pass() = default;
    Pass(const Pass&) = delete;
    Pass& operator=(const Pass&) = delete;
    ~Pass() {
        for (const Held& p : found) {
            if (p.handle >= 0) ::close(p.handle);
        }
    }
};

void pass_over_tree(Pass& pass, int signal) {
    std::vector<pid_t> children;
    (void)list_children(::getpid(), children);
    for (const pid_t child : children) pass.found.push_back({child, -1});
    for (std::size_t next = 0; next < pass.found.size(); ++next) {
        const Held process = pass.found[next];
        (void)send(process, signal);
        children.clear();
        if (!list_children(process.pid, children)) pass.all_still = false;
        for (const pid_t child : children) {
            const int handle = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
            if (handle < 0 && errno != ENOSYS) continue;  // ended already
            // The child named `process` its parent after we held it: it is `process`'s child,
            // unless `process` has ended since and its id went to another (checked after).
            const bool ours = parent_of(child) == process.pid && send(process, 0);
            if (ours) {
                pass.found.push_back({child, handle});
            } else if (handle >= 0) {
                ::close(handle);
            }
        }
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

void wait_a_moment(int signals, int ms) {
    pollfd child{signals, POLLIN, 0};
    (void)::poll(&child, 1, ms);
    drain(signals);
}

// Stops the tree, pass after pass, until one pass finds all of it still, then kills all it found.
void stop_and_kill_tree() {
    for (int round = 1;; ++round) {
        Pass pass;
        pass_over_tree(pass, SIGSTOP);
        if (!pass.all_still && round < kFreezePasses) continue;
        for (const Held& p : pass.found) (void)send(p, SIGKILL);
        return;
    }
}

// Ends everything below us: TERM, a short grace in which it may end, then stopped and killed
// until nothing is left, however long that takes. Every orphan of the tree is our child, so "no
// child left" is "no tree left".
void end_tree(int signals) {
    {
        Pass pass;
        pass_over_tree(pass, SIGTERM);
    }
    const long grace_until = now_ms() + kEndGraceMs;
    while (!reap_ended() && now_ms() < grace_until) wait_a_moment(signals, 20);
    while (!reap_ended()) {
        stop_and_kill_tree();
        wait_a_moment(signals, 10);
    }
}

// Ends as `status` tells the agent ended, so that the program reads the agent's own exit status.
[[noreturn]] void exit_as(std::optional<int> status) {
    if (status && WIFEXITED(*status)) ::_exit(WEXITSTATUS(*status));
    const int signal = status && WIFSIGNALED(*status) ? WTERMSIG(*status) : SIGKILL;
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

void write_word(int fd, int word) {
    while (::write(fd, &word, sizeof word) < 0 && errno == EINTR) {
    }
}

// The next word on `fd`, or nothing at its end.
std::optional<int> read_word(int fd) {
    int word = 0;
    ssize_t got;
    while ((got = ::read(fd, &word, sizeof word)) < 0 && errno == EINTR) {
    }
    return got == static_cast<ssize_t>(sizeof word) ? std::optional<int>(word) : std::nullopt;
}

// The signals we take from a descriptor instead of handlers; the agent starts without them blocked.
int take_signals(std::initializer_list<int> which, sigset_t* previous) {
    sigset_t taken;
    sigemptyset(&taken);
    for (const int signal : which) sigaddset(&taken, signal);
    ::sigprocmask(SIG_BLOCK, &taken, previous);
    return ::signalfd(-1, &taken, SFD_NONBLOCK | SFD_CLOEXEC);
}

// Out of the agent's group into `group` (0: one of our own). The agent keeps its group, with the
// group's id, the guard's pid, which stays taken while the agent lives: the program's KILL of
// that group then cannot cut our cleanup short.
// Keyboard and hang-up signals of the group we move to are the program's, not ours, and the
// agent's pipes are its own: the program sees their end when the agent's tree has ended.
void step_aside(pid_t group) {
    for (int signal : {SIGINT, SIGQUIT, SIGHUP, SIGTSTP, SIGTTIN, SIGTTOU, SIGPIPE}) std::signal(signal, SIG_IGN);
    ::setpgid(0, group);
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    for (int target = 0; target < 3 && null >= 0; ++target) ::dup2(null, target);
    if (null > 2) ::close(null);
}

// Starts the agent and answers 0, or the errno of its fork or exec.
int start_agent(char** argv, const sigset_t& mask, int keeper_words) {
    const pid_t keeper = ::getpid();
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
        ::sigprocmask(SIG_SETMASK, &mask, nullptr);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
        if (::getppid() != keeper) ::_exit(127);  // the keeper was gone before the death signal was set
        ::close(kLifeFd);
        ::close(keeper_words);
        ::execv(argv[0], argv + 1);
        const int error = errno;
        (void)::write(exec_error[1], &error, sizeof error);
        ::_exit(127);
    }
    ::close(exec_error[1]);
    const std::optional<int> error = read_word(exec_error[0]);
    ::close(exec_error[0]);
    if (error) {  // no end of file: the exec failed
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        return *error;
    }
    agent = pid;
    return 0;
}

// The keeper: starts the agent, and ends its tree when the agent ends, when told to, when the
// program is gone or when its guard is. Its words go to the guard: the start's outcome, then the
// agent's wait status (-1 when it has none) as it ends.
[[noreturn]] void keep(char** argv, const sigset_t& mask, pid_t guard, int words) {
    ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
    ::prctl(PR_SET_NAME, "caldrow-keeper", 0, 0, 0);
    sigset_t ignored;
    const int signals = take_signals({SIGCHLD, SIGTERM, SIGUSR1}, &ignored);
    ::prctl(PR_SET_PDEATHSIG, SIGUSR1, 0, 0, 0);
    const bool guarded = ::getppid() == guard;  // else it was gone before the death signal was set
    const int error = signals < 0 ? errno : !guarded ? ECHILD : start_agent(argv, mask, words);
    if (error == 0) step_aside(0);
    write_word(words, error);
    if (error != 0) ::_exit(127);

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
            if (info.ssi_signo == SIGTERM || info.ssi_signo == SIGUSR1) told_to_end = true;
        }
        if (told_to_end) break;
        (void)reap_ended();
        if (agent_status) break;
    }
    end_tree(signals);
    write_word(words, agent_status.value_or(-1));
    exit_as(agent_status);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        const char usage[] = "usage: caldrow-reaper PROGRAM ARGV0 [ARGS…]\n";
        (void)::write(2, usage, sizeof usage - 1);
        return 2;
    }
    // From here on every orphan below us is ours to reap and to end; the keeper below takes them
    // first, and we take them when it is gone.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
    ::prctl(PR_SET_NAME, "caldrow-reaper", 0, 0, 0);

    sigset_t previous;
    const int signals = take_signals({SIGCHLD, SIGTERM}, &previous);
    const pid_t group = ::getpgid(::getppid());
    int words[2];
    const pid_t self = ::getpid();
    pid_t keeper = -1;
    int error = signals < 0 || ::pipe2(words, O_CLOEXEC) != 0 ? errno : 0;
    if (error == 0 && (keeper = ::fork()) < 0) error = errno;
    if (keeper == 0) {
        ::close(words[0]);
        ::close(signals);
        ::close(kReportFd);
        keep(argv + 1, previous, self, words[1]);
    }
    std::optional<int> started;
    if (error == 0) {
        ::close(words[1]);
        ::close(kLifeFd);  // the keeper watches it
        started = read_word(words[0]);
        error = started.value_or(EIO);
    }
    if (error == 0) step_aside(group);
    write_word(kReportFd, error);
    if (error != 0) {
        // A keeper killed before its word may have started the agent: whatever it left is ours.
        if (keeper > 0 && !started) end_tree(signals);
        while (keeper > 0 && ::waitpid(keeper, nullptr, 0) < 0 && errno == EINTR) {
        }
        return 127;
    }

    // Until the keeper ends. A TERM for us is passed on to it.
    int keeper_status = 0;
    for (;;) {
        pollfd wait{signals, POLLIN, 0};
        if (::poll(&wait, 1, -1) < 0 && errno != EINTR && errno != ENOMEM) break;
        signalfd_siginfo info{};
        while (::read(signals, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
            if (info.ssi_signo == SIGTERM) ::kill(keeper, SIGTERM);
        }
        const pid_t got = ::waitpid(keeper, &keeper_status, WNOHANG);
        if (got == keeper || (got < 0 && errno == ECHILD)) break;
    }
    // Its last word is the agent's status; without it the keeper was killed, and its orphans,
    // the agent's whole tree, are ours now.
    const std::optional<int> last = read_word(words[0]);
    if (!last) end_tree(signals);
    write_word(kReportFd, last ? kTreeEnded : kSupervisorLost);
    exit_as(last && *last != -1 ? last : std::nullopt);
}
