/*
 * Drives one sftp child process as a queue of commands and answers, and turns what it prints into
 * statuses, errors and sentences. A detached thread cuts the child's merged output into lines and
 * puts them in a mutex-guarded queue, while batches go out through a separate input queue. Answers
 * are told apart only by numbered marker lines, so they must be read in the order the commands
 * were sent. A failed read kills the child, and the session then refuses further batches. The free
 * functions at the end build command lines beforehand and interpret the lines of a failed command
 * afterwards.
 */
#include "remote_sftp/session.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "proc/child_start.h"
#include "proc/pipe_writer.h"
#include "proc/process_group.h"
#include "proc/unique_fd.h"
#include "support/ascii_case.h"
#include "support/text.h"
#include "support/uuid.h"

namespace caldrow {

using SteadyClock = std::chrono::steady_clock;

namespace {

constexpr std::size_t kReadChunk = 16384;
constexpr std::size_t kOutputBudget = 33554432;
// Charged for each newline on top of its own byte, because a queued line costs memory even when it
// is empty. At 65 per empty line the budget lasts for 516,222 of them, not for 33 million.
constexpr std::size_t kLineWeight = 64;
constexpr std::size_t kLongestCommand = 1900;
constexpr int kPipeRoom = 1 << 20;

std::string sftp_failed(int code) { return "sftp failed: " + std::string(std::strerror(code)); }

// English month names and UTC dates in listings; C.UTF-8 is there on every glibc system, unlike
// en_US.UTF-8.
ChildCommand with_listing_locale(ChildCommand command) {
    // An LC_ALL set by the caller stays, but TZ is always replaced, since listing times in another
    // zone would be read wrongly. LANG goes both from the additions and from the inherited
    // environment.
    command.env_extra.try_emplace("LC_ALL", "C.UTF-8");
    command.env_extra.erase("LANG");
    command.env_extra["TZ"] = "UTC0";
    command.env_remove.push_back("LANG");
    return command;
}

}  // namespace

// The lines of sftp's merged output, from the reader thread to the session.
struct SftpSession::Shared {
    // Guards the lines and the three flags. The session and the detached reader each own this
    // struct through a shared_ptr, so the reader may outlive the session.
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<std::string> lines;
    // No more lines will come. Lines still queued at that moment are handed out before the end is
    // reported.
    bool closed = false;
    bool receiver_gone = false;
    bool over_budget = false;
    std::shared_ptr<InputQueue> input;
};

namespace {

// Collects bytes in `partial` across reads and queues a line at each newline. A character split
// between two chunks is therefore whole again before utf8_lossy sees it.
void read_sftp_output(std::shared_ptr<SftpSession::Shared> shared, UniqueFd fd) {
    char chunk[kReadChunk];
    std::string partial;
    std::size_t total = 0;
    bool over = false;
    auto send = [&](std::string line) {
        std::lock_guard hold(shared->mutex);
        if (shared->receiver_gone) return false;
        shared->lines.push_back(utf8_lossy(line));
        shared->ready.notify_all();
        return true;
    };
    for (;;) {
        ssize_t got = ::read(fd.get(), chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        // Zero means that all write ends of the pipe are closed, also those ssh inherited. Read
        // errors other than EINTR end the stream in the same way.
        if (got <= 0) break;
        std::string_view bytes(chunk, static_cast<std::size_t>(got));
        // The total covers the session's whole life and doesn't shrink as lines are consumed. A
        // chunk that crosses the budget is dropped whole.
        total += bytes.size();
        for (char c : bytes) total += c == '\n' ? kLineWeight : 0;
        if (total > kOutputBudget) {
            over = true;
            break;
        }
        bool gone = false;
        for (char c : bytes) {
            if (c != '\n') {
                partial.push_back(c);
                continue;
            }
            if (!send(std::exchange(partial, {}))) {
                gone = true;
                break;
            }
        }
        if (gone) break;
    }
    // Output that ends without a newline still counts as a line, but after an overrun the rest is
    // a fragment and is left out.
    if (!over && !partial.empty()) send(partial);
    // `send` has released the mutex by now, so it can be taken again. Both flags change under one
    // lock, so a woken session can't see the end without its cause.
    std::lock_guard hold(shared->mutex);
    shared->over_budget = over;
    shared->closed = true;
    shared->ready.notify_all();
}

}  // namespace

// Starts the child, then its two pipe threads, then sends marker 1 and waits for its echo. Lines
// printed before the echo are discarded on success. Returns after the session object exists leave
// the child to its destructor, which reaps it.
std::expected<std::unique_ptr<SftpSession>, SftpError> SftpSession::start(const ChildCommand& command,
                                                                          std::chrono::milliseconds timeout) {
    auto failed = [](int code) { return std::unexpected(SftpError{SftpError::Kind::Failed, sftp_failed(code)}); };
    int out[2], in[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return failed(errno);
    UniqueFd out_read(out[0]), err_write(out[1]);
    // ssh, which sftp runs with its own standard error, makes that descriptor non-blocking, and
    // the flag belongs to the opening of the pipe, not to the descriptor. Were sftp's standard
    // output the same opening, a write to a full pipe would fail and sftp would drop what it
    // buffered: listing lines and markers gone whenever this side reads late. So the output gets
    // an opening of the same pipe of its own, which stays blocking, and both streams still arrive
    // in the order written.
    UniqueFd out_write(::open(("/proc/self/fd/" + std::to_string(err_write.get())).c_str(), O_WRONLY | O_CLOEXEC));
    if (!out_write) return failed(errno);
    // Room for a whole batch of link probes, whose error lines go through the non-blocking side.
    ::fcntl(out_read.get(), F_SETPIPE_SZ, kPipeRoom);
    if (::pipe2(in, O_CLOEXEC) != 0) return failed(errno);
    UniqueFd in_read(in[0]), in_write(in[1]);

    auto start = child_start_of(with_listing_locale(command));
    if (!start) return failed(start.error().os_error);
    start->streams = {in_read.get(), out_write.get(), err_write.get()};
    auto started = start_child(*start);
    if (!started) return failed(started.error().os_error);
    const pid_t pid = *started;
    if (command.started) command.started(pid);
    // The child has its own copies now. If this side kept a write end of the output pipe, the
    // reader would never see end of file and a dead connection would look like a slow one.
    in_read.reset();
    out_write.reset();
    err_write.reset();

    std::unique_ptr<SftpSession> session(new SftpSession());
    session->pid_ = pid;
    session->shared_ = std::make_shared<Shared>();
    session->shared_->input = std::make_shared<InputQueue>();
    // std::thread throws when the system can't start another thread. The child is already running
    // by then, so it is killed and reaped here.
    try {
        std::thread(read_sftp_output, session->shared_, std::move(out_read)).detach();
        pipe_writer_thread(session->shared_->input, std::move(in_write));
    } catch (const std::system_error& e) {
        session->kill();
        return std::unexpected(SftpError{SftpError::Kind::Failed, "sftp failed: " + std::string(e.what())});
    }
    // The clock starts once the child is running and covers the login as well as all later
    // batches.
    session->deadline_ = SteadyClock::now() + timeout;
    // The random id keeps a remote file name or message from being mistaken for a marker. Number 1
    // is used up here, so the first batch begins with ".2".
    session->marker_id_ = uuid_v4();
    session->counter_ = 1;
    std::string marker = "#cdw" + session->marker_id_ + ".1";
    session->shared_->input->push(marker + "\n");
    auto first = session->read_until("sftp> " + marker, session->deadline_);
    if (!first) {
        // No command has run yet, so everything printed before the end is the reason the
        // connection failed. It is passed on as one text instead of being classified as a
        // command's error.
        if (first.error().kind == SftpError::Kind::Closed) {
            std::string text;
            for (const auto& line : first.error().lines) text += (text.empty() ? "" : "\n") + line;
            return std::unexpected(SftpError{SftpError::Kind::Failed, text});
        }
        return std::unexpected(first.error());
    }
    return session;
}

// Takes lines off the queue until one equals `expected` exactly; that line is consumed but not
// returned. Lines already queued are taken even when the deadline has passed, because the wait
// tests its condition first.
std::expected<std::vector<std::string>, SftpError> SftpSession::read_until(const std::string& expected,
                                                                           SteadyClock::time_point deadline) {
    std::vector<std::string> collected;
    std::unique_lock hold(shared_->mutex);
    for (;;) {
        if (!shared_->ready.wait_until(hold, deadline, [&] { return !shared_->lines.empty() || shared_->closed; })) {
            // kill() waits for the child to end, so the lock is released first and the reader
            // isn't held up meanwhile.
            hold.unlock();
            kill();
            return std::unexpected(SftpError{SftpError::Kind::TimedOut});
        }
        // The wait also ends when the stream closes, so an empty queue here means that the marker
        // can't come any more.
        if (shared_->lines.empty()) {
            bool over = shared_->over_budget;
            hold.unlock();
            kill();
            if (over) return std::unexpected(SftpError{SftpError::Kind::TooMuchOutput});
            return std::unexpected(SftpError{SftpError::Kind::Closed, {}, std::move(collected)});
        }
        std::string line = std::move(shared_->lines.front());
        shared_->lines.pop_front();
        if (line == expected) return collected;
        collected.push_back(std::move(line));
    }
}

// Sends the whole batch at once and then reads up to each marker in turn. With counter_ at 1, two
// commands get the markers ".2" and ".3". Each command must be a single line: a line break inside
// it would make a second command whose output lands in the same list.
std::expected<SftpOutputs, SftpError> SftpSession::run(const std::vector<std::string>& commands,
                                                       std::optional<SteadyClock::time_point> deadline) {
    // Closed without lines is later worded as "the connection closed".
    if (dead_) return std::unexpected(SftpError{SftpError::Kind::Closed});
    auto until = deadline ? std::min(*deadline, deadline_) : deadline_;
    std::string buffer;
    std::vector<std::string> ends;
    for (const auto& command : commands) {
        std::string marker = "#cdw" + marker_id_ + "." + std::to_string(++counter_);
        buffer += command + "\n" + marker + "\n";
        ends.push_back("sftp> " + marker);
    }
    shared_->input->push(std::move(buffer));
    SftpOutputs outputs;
    for (std::size_t i = 0; i < ends.size(); ++i) {
        auto lines = read_until(ends[i], until);
        // sftp repeats each command after its prompt. Only the first such line is removed, so
        // later output that happens to begin the same way is kept.
        auto drop_echo = [](std::vector<std::string>& got) {
            for (auto it = got.begin(); it != got.end(); ++it)
                if (it->starts_with("sftp> ")) {
                    got.erase(it);
                    return;
                }
        };
        if (!lines) {
            auto error = lines.error();
            // In batch mode sftp quits at the first command that fails, so its marker is never
            // echoed and the stream closes. `i` is then the failing command, and the ones before
            // it have finished; their outputs are not returned.
            if (error.kind == SftpError::Kind::Closed) {
                drop_echo(error.lines);
                error.index = i;
            }
            return std::unexpected(error);
        }
        drop_echo(*lines);
        outputs.push_back(std::move(*lines));
    }
    return outputs;
}

// Ends the child at once and marks the session dead; a second call does nothing.
void SftpSession::kill() {
    if (dead_) return;
    shared_->input->close_sender();
    if (!exited_) {
        kill_process_group(pid_, SIGKILL);  // sftp and the ssh it started
        while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
        // Once reaped, the pid may be given to another process. This flag keeps close() from
        // signalling or waiting for it again.
        exited_ = true;
    }
    dead_ = true;
}

// Ends the input so that sftp can finish by itself, polls for up to two seconds in steps of 20 ms,
// and then kills the group. After kill() the waiting is skipped and only the queue is cleared.
void SftpSession::close() {
    shared_->input->close_sender();
    if (!exited_) {
        auto until = SteadyClock::now() + std::chrono::seconds(2);
        while (!exited_ && SteadyClock::now() < until) {
            pid_t got = ::waitpid(pid_, nullptr, WNOHANG);
            // An error other than EINTR means there is no such child left to wait for, so it
            // counts as exited.
            if (got == pid_ || (got < 0 && errno != EINTR)) exited_ = true;
            else std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (!exited_) {
            kill_process_group(pid_, SIGKILL);
            while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
            }
            exited_ = true;
        }
    }
    std::lock_guard hold(shared_->mutex);
    // The reader's next `send` sees this and the thread stops, instead of filling a queue nobody
    // empties.
    shared_->receiver_gone = true;
    shared_->lines.clear();
}

SftpSession::~SftpSession() {
    if (shared_) close();
}

std::string remote_path_string(const RemotePath& path) {
    std::string joined;
    for (const auto& part : path.components) joined += (joined.empty() ? "" : "/") + part;
    if (path.absolute) return "/" + joined;
    // The "./" keeps a first name such as "-r" from putting a dash at the front, which
    // sftp_command would refuse.
    return path.components.empty() ? "." : "./" + joined;
}

// Wraps the text in double quotes and puts a backslash before quotes and backslashes, so a"b
// becomes "a\"b". A line break is refused because it would end the command and start another.
RemoteResult<std::string> sftp_quote(std::string_view text) {
    if (text.find('\0') != std::string_view::npos || text.find('\n') != std::string_view::npos)
        return std::unexpected(RemoteError::message("Names with line breaks or NUL characters can't be changed over SFTP."));
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    return out + "\"";
}

// `verb` goes in unquoted, so it must come from the program and not from a file name.
RemoteResult<std::string> sftp_command(std::string_view verb, std::string_view first,
                                       std::optional<std::string_view> second) {
    std::string line(verb);
    for (auto arg : {std::optional<std::string_view>(first), second}) {
        if (!arg) continue;
        // Tested on the bare text, because sftp removes the quotes before it looks for options.
        if (arg->starts_with('-'))
            return std::unexpected(RemoteError::message("Refusing an argument that reads as an option: " + std::string(*arg)));
        auto quoted = sftp_quote(*arg);
        if (!quoted) return quoted;
        line += " " + *quoted;
    }
    // The length counts the verb, spaces, quotes and added backslashes. A name of 1,000 double
    // quotes already takes 2,002 bytes and is refused.
    if (line.size() > kLongestCommand) return std::unexpected(RemoteError::message("That path is too long to handle over SFTP."));
    return line;
}

namespace {

std::string_view trim_ws(std::string_view text) { return trim_unicode(text); }

}  // namespace

// Judges by the last line that isn't blank, since the error is the last thing sftp prints before
// it quits.
SftpStatus classify_sftp_output(const std::vector<std::string>& lines) {
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        std::string_view line = trim_ws(*it);
        if (line.empty()) continue;
        if (line.ends_with("is not a directory")) return {SftpStatus::Kind::NotADirectory};
        // The last ": " is used, so one inside a file name does no harm: in `"a: b": Failure` the
        // tail is "Failure". A line that matches nothing is kept whole, not just its tail.
        auto colon = line.rfind(": ");
        std::string_view tail = colon == std::string_view::npos ? line : line.substr(colon + 2);
        if (tail == "Failure") return {SftpStatus::Kind::Failure};
        if (tail == "No such file" || tail == "No such file or directory") return {SftpStatus::Kind::NoSuchFile};
        if (tail == "Permission denied") return {SftpStatus::Kind::PermissionDenied};
        return {SftpStatus::Kind::Other, std::string(line)};
    }
    return {SftpStatus::Kind::Other, "the connection closed"};
}

std::string sftp_status_text(const SftpStatus& status) {
    switch (status.kind) {
        case SftpStatus::Kind::NoSuchFile: return "No such file or directory";
        case SftpStatus::Kind::NotADirectory: return "Not a directory";
        case SftpStatus::Kind::PermissionDenied: return "Permission denied";
        case SftpStatus::Kind::Failure: return "Failure";
        case SftpStatus::Kind::Other: return status.text;
    }
    return status.text;
}

RemoteError sftp_error_to_remote(const SftpError& error) {
    switch (error.kind) {
        case SftpError::Kind::Failed: return RemoteError::failed(error.text);
        case SftpError::Kind::Closed: return RemoteError::server(sftp_status_text(classify_sftp_output(error.lines)));
        case SftpError::Kind::TimedOut: return {RemoteError::Kind::TimedOut, {}};
        case SftpError::Kind::TooMuchOutput: return {RemoteError::Kind::CutOff, {}};
    }
    return RemoteError::failed(error.text);
}

// Only a closed session whose last line says the file is missing takes this way; a timeout or an
// overrun keeps its own kind.
RemoteError sftp_error_to_remote_missing(const SftpError& error) {
    if (error.kind == SftpError::Kind::Closed && classify_sftp_output(error.lines).kind == SftpStatus::Kind::NoSuchFile)
        return RemoteError::outcome("missing");
    return sftp_error_to_remote(error);
}

std::optional<std::string> last_nonempty_line(std::string_view text) {
    std::optional<std::string> last;
    std::size_t start = 0;
    // `<=` lets the piece after a final newline, or an empty text, have its turn as an empty line.
    // For "a\r\n\n" the answer is "a".
    while (start <= text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (!trim_ws(line).empty()) last = std::string(trim_ws(line));
        start = end + 1;
    }
    return last;
}

std::string host_error_sentence(std::string_view action, std::string_view message) {
    std::string lower = ascii_lower(message);
    auto has = [&](std::string_view phrase) { return lower.find(phrase) != std::string::npos; };
    std::string reason;
    // The first match wins, so a message with several phrases gets the earliest reason in this
    // chain. The search uses the lowercased copy, but a quoted host line keeps its own case.
    if (has("permission denied") || has("operation not permitted")) reason = "your login isn't allowed to change it";
    else if (has("read-only file system")) reason = "the disk is read-only";
    else if (has("no space left") || has("quota exceeded")) reason = "the disk is full";
    else if (has("directory not empty")) reason = "it isn't empty";
    else if (has("device or resource busy")) reason = "it's in use";
    else if (has("no such file")) reason = "the folder it's in isn't there any more";
    else if (auto line = last_nonempty_line(message)) reason = "the host said: " + *line;
    else reason = "the host gave no reason";
    return "Couldn't " + std::string(action) + " — " + reason + ".";
}

}  // namespace caldrow
