#include "proc/deadline.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "proc/child_start.h"
#include "proc/process_group.h"
#include "support/inherited_env.h"
#include "support/text.h"

namespace caldrow {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kChunk = 16384;
constexpr auto kGrace = std::chrono::milliseconds(500);
constexpr auto kLongestPoll = std::chrono::milliseconds(25);

// One captured stream: the reader thread appends, the caller takes what is there at the end.
// Shared, because a reader may outlive the call while a descendant still holds the pipe.
// A stream with a cap keeps whole chunks while they fit; the first chunk that would pass it is
// dropped, `overflow` is set, and the rest is read and dropped.
struct Stream {
    std::mutex mutex;
    std::condition_variable finished;
    std::string bytes;
    bool done = false;
    std::size_t cap = SIZE_MAX;
    std::atomic<bool> overflow{false};
};

void drain_pipe(int fd, std::shared_ptr<Stream> stream) {
    char chunk[kChunk];
    for (;;) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        std::lock_guard lock(stream->mutex);
        if (stream->overflow) continue;
        if (stream->bytes.size() + static_cast<std::size_t>(got) > stream->cap) {
            stream->overflow = true;
            continue;
        }
        stream->bytes.append(chunk, static_cast<std::size_t>(got));
    }
    ::close(fd);
    std::lock_guard lock(stream->mutex);
    stream->done = true;
    stream->finished.notify_all();
}

void start_reader(int fd, std::shared_ptr<Stream> stream) {
    try {
        std::thread(drain_pipe, fd, std::move(stream)).detach();
    } catch (const std::system_error& error) {
        std::fprintf(stderr, "failed to spawn thread: %s\n", error.what());
        std::abort();
    }
}

std::string collect(Stream& stream, Clock::time_point until) {
    std::unique_lock lock(stream.mutex);
    stream.finished.wait_until(lock, until, [&] { return stream.done; });
    return std::exchange(stream.bytes, {});
}

// The child's environment as "NAME=value" entries.
std::vector<std::string> child_environment(const ChildCommand& command) {
    std::map<std::string, std::string> vars;
    if (command.env) {
        vars = *command.env;
    } else {
        for (auto& [name, value] : inherited_environment()) vars.emplace(std::move(name), std::move(value));
    }
    for (const auto& name : command.env_remove) vars.erase(name);
    for (const auto& [name, value] : command.env_extra) vars[name] = value;
    std::vector<std::string> entries;
    entries.reserve(vars.size());
    for (const auto& [name, value] : vars) entries.push_back(name + "=" + value);
    return entries;
}

// The program to execute: a name with "/" as it stands; else the first executable file of
// that name in an absolute folder of the child's PATH (the parent's when the child's has none).
// Relative and empty PATH entries are skipped so the working folder is never searched.
Result<std::string> resolve_program(const std::string& program, const std::vector<std::string>& environment) {
    if (program.empty()) return fail_os(ENOENT);
    if (program.find('/') != std::string::npos) return program;
    std::string path;
    bool found_path = false;
    for (const auto& entry : environment) {
        if (entry.starts_with("PATH=")) {
            path = entry.substr(5);
            found_path = true;
        }
    }
    if (!found_path) {
        if (const char* parent = std::getenv("PATH")) path = parent;
    }
    int error = ENOENT;
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find(':', start), path.size());
        const std::string folder = path.substr(start, end - start);
        start = end + 1;
        if (folder.empty() || folder[0] != '/') continue;
        const std::string candidate = folder + "/" + program;
        struct stat info{};
        if (::stat(candidate.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        error = EACCES;
    }
    return fail_os(error);
}

}  // namespace

Result<ChildStart> child_start_of(const ChildCommand& command) {
    ChildStart start;
    start.env = child_environment(command);
    auto program = resolve_program(command.program, start.env);
    if (!program) return std::unexpected(program.error());
    start.executable = std::move(*program);
    start.argv.push_back(command.program);
    start.argv.insert(start.argv.end(), command.args.begin(), command.args.end());
    if (command.cwd) start.cwd = command.cwd->string();
    start.own_session = command.own_session;
    return start;
}

namespace {

struct Pipe {
    int read = -1;
    int write = -1;
    ~Pipe() {
        if (read >= 0) ::close(read);
        if (write >= 0) ::close(write);
    }
};

// Writes all of `bytes` to `fd` and closes it; answers the errno of a failed write. A child that
// stops reading gives EPIPE here instead of a SIGPIPE for the whole process. The writer waits in
// poll, never in write, so that closing the write end of `stop` ends it at once: a descendant of
// the child that holds the pipe open without reading must not keep the call past its deadline.
// Input cut short that way answers EPIPE too: nobody the caller waits for reads it any more.
int feed_input(int fd, const std::string& bytes, int stop) {
    sigset_t pipe_signal, previous;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, &previous);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    int error = 0;
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (wrote >= 0) {
            done += static_cast<std::size_t>(wrote);
            continue;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN) {
            error = errno;
            break;
        }
        pollfd waits[2] = {{fd, POLLOUT, 0}, {stop, POLLIN, 0}};
        if (::poll(waits, 2, -1) < 0 && errno != EINTR) {
            error = errno;
            break;
        }
        if (waits[1].revents != 0) {
            error = EPIPE;
            break;
        }
    }
    ::close(fd);
    if (error == EPIPE) {
        const timespec now{0, 0};
        sigtimedwait(&pipe_signal, nullptr, &now);  // take the pending signal meant for this thread
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return error;
}

// Starts the child with input from `in` (or the null device) and output and error into the pipes.
Result<pid_t> spawn(const ChildCommand& command, const Pipe& in, const Pipe& out, const Pipe& err) {
    auto start = child_start_of(command);
    if (!start) return std::unexpected(start.error());
    start->streams = {in.read >= 0 ? in.read : kNullDevice, out.write, err.write};
    auto pid = start_child(*start);
    if (pid && command.started) command.started(*pid);
    return pid;
}

Result<void> make_pipe(Pipe& pipe) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return fail_os(errno);
    pipe.read = fds[0];
    pipe.write = fds[1];
    return {};
}

// Kills the child and everything it started (it leads a group of its own: the ssh that sftp or
// scp runs, a hung git's own child) and waits for the child to be reaped.
void kill_and_reap(pid_t pid) {
    kill_process_group(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace

bool TimedOutput::exited_ok() const { return exit_code() == 0; }

std::optional<int> TimedOutput::exit_code() const {
    if (!status || !WIFEXITED(*status)) return std::nullopt;
    return WEXITSTATUS(*status);
}

namespace {

struct RunLimits {
    std::chrono::milliseconds deadline;
    std::size_t stdout_cap = SIZE_MAX;
    std::size_t stderr_cap = SIZE_MAX;
};

struct RawRun {
    TimedOutput output;
    bool stdout_cut = false;
};

Result<RawRun> run_limited(const ChildCommand& command, const RunLimits& limits) {
    const Clock::time_point deadline = Clock::now() + limits.deadline;

    Pipe in, out, err;
    // Closing its write end tells the input writer that the child is gone.
    Pipe stop_input;
    if (command.input) {
        if (auto made = make_pipe(in); !made) return std::unexpected(made.error());
        if (auto made = make_pipe(stop_input); !made) return std::unexpected(made.error());
    }
    if (auto made = make_pipe(out); !made) return std::unexpected(made.error());
    if (auto made = make_pipe(err); !made) return std::unexpected(made.error());
    auto child = spawn(command, in, out, err);
    if (!child) return std::unexpected(child.error());
    const pid_t pid = *child;

    RawRun run;
    TimedOutput& result = run.output;
    std::thread writer;
    if (command.input) {
        ::close(std::exchange(in.read, -1));
        writer = std::thread([&result, fd = std::exchange(in.write, -1), &bytes = *command.input,
                              stop = stop_input.read] { result.input_error = feed_input(fd, bytes, stop); });
    }

    // Only the child may hold the write ends, so the readers see end of file when it is done.
    ::close(std::exchange(out.write, -1));
    ::close(std::exchange(err.write, -1));
    auto out_stream = std::make_shared<Stream>();
    auto err_stream = std::make_shared<Stream>();
    out_stream->cap = limits.stdout_cap;
    err_stream->cap = limits.stderr_cap;
    start_reader(std::exchange(out.read, -1), out_stream);
    start_reader(std::exchange(err.read, -1), err_stream);

    auto delay = std::chrono::milliseconds(1);
    for (;;) {
        int status = 0;
        const pid_t waited = ::waitpid(pid, &status, WNOHANG);
        if (waited == pid) {
            result.status = status;
            break;
        }
        if (waited < 0) {
            if (errno == EINTR) continue;
            // A failed query counts as the deadline, except when the child is already gone
            // (reaped elsewhere): its id may then name another process, which must not be hit.
            if (errno != ECHILD) kill_and_reap(pid);
            break;
        }
        const bool late = Clock::now() >= deadline;
        if (late || out_stream->overflow) {
            result.timed_out = late && !out_stream->overflow;
            kill_and_reap(pid);
            break;
        }
        std::this_thread::sleep_for(delay);  // resumed after a signal for the time that remains
        delay = std::min(delay * 2, kLongestPoll);
    }

    // The child is gone: its input went in, or the rest is of no use to anyone.
    ::close(std::exchange(stop_input.write, -1));
    if (writer.joinable()) writer.join();
    const Clock::time_point until = std::max(std::min(Clock::now() + kGrace, deadline), Clock::now());
    result.stdout_bytes = collect(*out_stream, until);
    result.stderr_bytes = collect(*err_stream, until);
    run.stdout_cut = out_stream->overflow;
    return run;
}

}  // namespace

Result<TimedOutput> run_with_deadline(const ChildCommand& command, unsigned deadline_seconds) {
    auto run = run_limited(command, {std::chrono::seconds(deadline_seconds)});
    if (!run) return std::unexpected(run.error());
    return std::move(run->output);
}

Result<CappedOutput> run_child_capped(const ChildCommand& command, std::string input,
                                      std::chrono::milliseconds deadline, std::size_t stdout_cap) {
    ChildCommand fed = command;
    fed.input = std::move(input);
    auto run = run_limited(fed, {deadline, stdout_cap, kStderrCap});
    if (!run) return std::unexpected(run.error());
    CappedOutput out;
    out.stdout_text = utf8_lossy(run->output.stdout_bytes);
    out.stderr_text = utf8_lossy(run->output.stderr_bytes);
    out.exit_code = run->output.exit_code();
    out.stdout_cut = run->stdout_cut;
    out.timed_out = run->output.timed_out;
    return out;
}

}  // namespace caldrow
