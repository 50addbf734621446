/*
 * Starts the `claude` program as a child, asks it over its standard input and output how much of
 * the plan is used, and returns JSON text or a ProbeFailure. run_usage_probe spawns the program
 * and gives each output pipe to a detached reader thread; stdout lines reach converse through the
 * mutex-guarded LineChannel, while the end of stderr gathers in StderrTail for failure reports.
 * converse asks for usage only after the initialize request was answered. Whatever converse
 * returns, end_child then stops and reaps the child. decide_from_cache stands apart: it judges
 * from a ProbeEntry alone whether a probe is due.
 */
#include "usage_probe/probe.h"

#include <csignal>
#include <cstring>
#include <deque>
#include <memory>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <condition_variable>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "claude_chat/agent_programs.h"
#include "claude_chat/chat_process.h"
#include "claude_shared/workspace_env.h"
#include "proc/process_group.h"
#include "support/strict_json.h"
#include "support/text.h"
#include "workspace/store.h"

namespace fs = std::filesystem;

namespace caldrow {
namespace {

constexpr std::size_t kMaxLine = 1024 * 1024;
constexpr std::size_t kStderrTail = 2048;
constexpr std::string_view kInitId = "cdw-usage-init";
constexpr std::string_view kAskId = "cdw-usage-ask";

// Lines from the agent's standard output, handed from the reader thread to the probe.
struct LineChannel {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<std::string> lines;
    // Set once by the reader when the pipe ends. Lines may still be queued then, so the probe
    // empties the queue before it treats the agent as stopped.
    bool closed = false;
    // Set by the probe when it has its outcome; the reader looks at it before each read and quits
    // instead of queueing lines nobody takes.
    bool receiver_gone = false;
};

struct StderrTail {
    std::mutex mutex;
    std::string text;
};

// Cuts the byte stream into lines and queues those that start with '{'. It owns the pipe, so the
// descriptor lives as long as the thread, and the shared channel outlives whichever side ends
// first.
void stdout_reader(std::shared_ptr<LineChannel> channel, UniqueFd pipe) {
    std::string line;
    bool discarding = false;
    char buffer[8192];
    auto deliver = [&] {
        if (!discarding) {
            std::string text = utf8_lossy(line);
            std::string_view trimmed = trim_unicode(text);
            if (!trimmed.empty() && trimmed.front() == '{') {
                std::lock_guard lock(channel->mutex);
                channel->lines.emplace_back(trimmed);
                channel->ready.notify_one();
            }
        }
        line.clear();
        // The line feed that ends an oversized line also ends the discarding, so the next line is
        // read normally.
        discarding = false;
    };
    for (;;) {
        {
            std::lock_guard lock(channel->mutex);
            if (channel->receiver_gone) break;
        }
        const ssize_t n = ::read(pipe.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        std::string_view chunk(buffer, static_cast<std::size_t>(n));
        while (!chunk.empty()) {
            const auto nl = chunk.find('\n');
            // The part keeps its line feed; without one it runs to the end of the chunk, and the
            // line goes on with the next read.
            const std::string_view part = chunk.substr(0, nl == std::string_view::npos ? chunk.size() : nl + 1);
            // A line past 1 MiB (its line feed included) is dropped up to its end.
            if (!discarding) {
                if (line.size() + part.size() > kMaxLine) {
                    discarding = true;
                    line.clear();
                } else {
                    line.append(part);
                }
            }
            chunk.remove_prefix(part.size());
            if (nl != std::string_view::npos) deliver();
        }
    }
    // Output may end without a line feed; the last line still counts. After an oversized one
    // `line` is empty, so nothing is delivered.
    if (!line.empty()) deliver();
    std::lock_guard lock(channel->mutex);
    channel->closed = true;
    channel->ready.notify_all();
}

// Reads stderr until it ends, even though only the tail is kept: an undrained pipe would fill up
// and block the agent on its next write.
void stderr_reader(std::shared_ptr<StderrTail> tail, UniqueFd pipe) {
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(pipe.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        std::lock_guard lock(tail->mutex);
        tail->text += utf8_lossy(std::string_view(buffer, static_cast<std::size_t>(n)));
        if (tail->text.size() > kStderrTail) {
            // Keeps the last 2048 bytes: at 2100 the cut starts at 52, then moves past UTF-8
            // continuation bytes (10xxxxxx) so that the tail doesn't begin inside a character.
            std::size_t cut = tail->text.size() - kStderrTail;
            while (cut < tail->text.size() && (static_cast<unsigned char>(tail->text[cut]) & 0xC0) == 0x80) ++cut;
            tail->text.erase(0, cut);
        }
    }
}

// Loops because a write to a pipe may take only part of the line. False means the agent no longer
// takes input; that relies on SIGPIPE being blocked in the calling thread.
bool write_line(int fd, const std::string& line) {
    std::size_t done = 0;
    while (done < line.size()) {
        const ssize_t n = ::write(fd, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Whether the child has exited, and its exit code when it exited normally.
struct ChildState {
    pid_t pid;
    bool reaped = false;
    std::optional<int> exit_code;
    bool poll() {
        // A reaped pid must not be waited for again: the system may give it to another process,
        // and the exit code has already been stored.
        if (reaped) return true;
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            reaped = true;
            // A child ended by a signal is reaped too, but leaves exit_code empty.
            if (WIFEXITED(status)) exit_code = WEXITSTATUS(status);
        }
        return reaped;
    }
};

ProbeFailure stopped(ChildState& child, const std::shared_ptr<StderrTail>& tail) {
    // The pipe can close slightly before the child can be reaped and before its last stderr text
    // is read; the short pause lets both catch up.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    child.poll();
    std::lock_guard lock(tail->mutex);
    return ProbeFailure{ProbeFailure::Kind::Stopped, tail->text, child.exit_code, 0};
}

// Gives the child up to 1.5 s to leave by itself, then forces it. On return it has been waited
// for, so no zombie stays behind.
void end_child(ChildState& child) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    while (!child.poll() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (child.poll()) {
        // The child is gone, but processes it started may still run in its group.
        kill_process_group(child.pid, SIGKILL);
        return;
    }
    kill_process_group(child.pid, SIGTERM);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    kill_process_group(child.pid, SIGKILL);
    ::kill(child.pid, SIGKILL);
    int status = 0;
    // SIGKILL can't be caught, so this blocking wait ends soon; it is repeated only when a signal
    // interrupts it.
    while (::waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
    }
}

std::string cut_chars(std::string_view text, std::size_t count) { return std::string(utf8_prefix(text, count)); }

// Talks to the started agent until it answered, refused, stopped or the deadline passed.
ProbeOutcome converse(int input, LineChannel& channel, ChildState& child, const std::shared_ptr<StderrTail>& tail,
                      std::chrono::steady_clock::time_point deadline) {
    if (!write_line(input, probe_control_request(kInitId, Json{{"subtype", "initialize"}}))) return stopped(child, tail);
    bool asked = false;
    for (;;) {
        std::string line;
        {
            std::unique_lock lock(channel.mutex);
            // The condition is checked before the clock counts, so a line already queued at the
            // deadline is still handled, and only an empty, open channel times out.
            if (!channel.ready.wait_until(lock, deadline, [&] { return !channel.lines.empty() || channel.closed; })) {
                return ProbeFailure{ProbeFailure::Kind::TimedOut, {}, std::nullopt, 0};
            }
            if (channel.lines.empty()) {
                // stopped() sleeps and takes another lock; releasing this one first lets the
                // reader thread go on meanwhile.
                lock.unlock();
                return stopped(child, tail);
            }
            line = std::move(channel.lines.front());
            channel.lines.pop_front();
        }
        // A line that doesn't parse becomes null and is skipped like any other non-object, so
        // stray output doesn't end the talk.
        Json message = parse_reply(line).value_or(Json(nullptr));
        if (!message.is_object()) continue;
        const Json type = message.value("type", Json());
        if (type == "control_response") {
            const Json empty = Json::object();
            // Without a response object the id reads as null and matches neither request, so the
            // message is ignored.
            const Json& response = message.contains("response") && message["response"].is_object() ? message["response"] : empty;
            const Json id = response.value("request_id", Json());
            // Any reply to the first request, even an error, leads to the question; `asked` keeps
            // a repeated reply from sending it twice.
            if (id == kInitId && !asked) {
                asked = true;
                if (!write_line(input, probe_control_request(kAskId, Json{{"subtype", "get_usage"}, {"skip_behaviors", true}}))) {
                    return stopped(child, tail);
                }
            } else if (id == kAskId) {
                if (response.value("subtype", Json()) == "success") {
                    // A success without a body becomes "{}", which usable_answer turns down.
                    return response.contains("response") ? response["response"].dump() : std::string("{}");
                }
                const Json error = response.value("error", Json());
                return ProbeFailure{ProbeFailure::Kind::Refused,
                                    cut_chars(error.is_string() ? error.get<std::string>() : "refused", 200), std::nullopt, 0};
            }
        } else if (type == "control_request" && message.contains("request_id") && message["request_id"].is_string()) {
            (void)write_line(input, probe_refuse_request(message["request_id"].get<std::string>()));
        }
    }
}

}  // namespace

// Dumping and parsing again sorts nested keys as well, since nlohmann::json keeps objects ordered
// by key: {"subtype", "skip_behaviors"} goes out with skip_behaviors first.
std::string probe_control_request(std::string_view request_id, const Json& request) {
    // nlohmann's ordered_json keeps insertion order: build each object with its keys sorted.
    nlohmann::json line = {{"request", nlohmann::json::parse(request.dump())},
                           {"request_id", request_id},
                           {"type", "control_request"}};
    return line.dump() + "\n";
}

std::string probe_refuse_request(std::string_view agent_request_id) {
    nlohmann::json line = {
        {"response", {{"error", "Caldrow only asked for usage"}, {"request_id", agent_request_id}, {"subtype", "error"}}},
        {"type", "control_response"}};
    return line.dump() + "\n";
}

bool usable_answer(const Json& answer) {
    if (!answer.is_object()) return false;
    // A `rate_limits` that is null or of another type doesn't settle it; then only an explicit
    // `rate_limits_available: false` makes the answer usable. A missing flag or `true` does not.
    if (auto it = answer.find("rate_limits"); it != answer.end() && it->is_object()) return true;
    auto it = answer.find("rate_limits_available");
    return it != answer.end() && *it == false;
}

std::string usage_failure_message(const ProbeFailure& failure) {
    using Kind = ProbeFailure::Kind;
    switch (failure.kind) {
        case Kind::NotInstalled: return "Claude Code isn't installed (no `claude` on your PATH).";
        case Kind::ShellTooSlow:
            return "Your shell's setup didn't finish in time, so Caldrow couldn't look for Claude Code — try Refresh "
                   "in a bit.";
        case Kind::CouldNotStart: return "Caldrow couldn't start Claude Code to ask for the numbers.";
        case Kind::Refused: return "This version of Claude Code can't report usage — update Claude Code, then Refresh.";
        case Kind::Stopped: return "Claude Code stopped before it answered — try Refresh in a bit.";
        case Kind::TimedOut: return "Claude Code didn't answer in time — try Refresh in a bit.";
        case Kind::StillAsking: return "Still asking Claude — the numbers come in a moment.";
        case Kind::CoolingDown: {
            const std::int64_t s = failure.seconds_left;
            // Minutes are rounded up so the wait is never understated: 90 s gives 149 / 60 = 2
            // min, 89 s stays "89s", and 0 is shown as "1s".
            const std::string wait = s >= 90 ? fmt::format("{} min", (s + 59) / 60) : fmt::format("{}s", std::max<std::int64_t>(s, 1));
            return "Claude couldn't read the numbers a moment ago — try again in " + wait + ".";
        }
    }
    return {};
}

ProbeOutcome run_usage_probe(const Workspace& workspace, std::chrono::milliseconds deadline_after) {
    const std::string shell = user_shell();
    const PreparedEnv prepared = prepare_workspace_env(workspace, std::nullopt, shell);
    auto found = find_claude_binary(workspace.id, shell, prepared);
    if (!found) {
        // A login shell that ran past its deadline says nothing about whether the agent is there.
        const bool slow_shell = found.error().message.find("didn't finish in time") != std::string::npos;
        return ProbeFailure{slow_shell ? ProbeFailure::Kind::ShellTooSlow : ProbeFailure::Kind::NotInstalled, {}, {}, 0};
    }
    EnvPairs env = process_environment();
    apply_env_pairs(env, prepared.env);
    // PATH goes in after the prepared pairs, using the value that came with the found program.
    apply_env_pairs(env, {{"PATH", found->path}});
    std::optional<std::string> cwd;
    const fs::path home = workspace_home_dir(workspace.id);
    std::error_code ec;
    // With the error_code overload a missing or unreadable home gives false instead of throwing,
    // and the agent starts without a set folder.
    if (fs::is_directory(home, ec)) cwd = home.string();
    const std::vector<std::string> args = {"--output-format", "stream-json", "--verbose", "--input-format", "stream-json",
                                          "--safe-mode", "--strict-mcp-config", "--no-session-persistence",
                                          "--setting-sources", "user"};
    auto process = spawn_chat_process(found->program, args, env, cwd);
    if (!process) return ProbeFailure{ProbeFailure::Kind::CouldNotStart, process.error().message, {}, 0};
    // The clock starts after the spawn, so time spent on the shell and the lookup doesn't shorten
    // the agent's own.
    const auto deadline = std::chrono::steady_clock::now() + deadline_after;

    // A closed standard input must fail the write, not end the program.
    sigset_t pipe_signal, previous;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    // Blocked only after the spawn, so the child doesn't inherit this change to the mask.
    pthread_sigmask(SIG_BLOCK, &pipe_signal, &previous);

    auto channel = std::make_shared<LineChannel>();
    auto tail = std::make_shared<StderrTail>();
    std::thread(stdout_reader, channel, std::move(process->stdout_pipe)).detach();
    std::thread(stderr_reader, tail, std::move(process->stderr_pipe)).detach();
    ChildState child{process->pid};
    ProbeOutcome outcome = converse(process->stdin_pipe.get(), *channel, child, tail, deadline);
    {
        std::lock_guard lock(channel->mutex);
        channel->receiver_gone = true;
    }
    // Closing the input before end_child tells the agent that no more requests come, so it can
    // leave within the grace period.
    process->stdin_pipe.reset();
    end_child(child);

    const timespec none{0, 0};
    // Takes a SIGPIPE left pending by a failed write, without waiting; restoring the mask first
    // would deliver it and could end the program.
    while (sigtimedwait(&pipe_signal, nullptr, &none) > 0) {
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return outcome;
}

// A usable answer wins while it is fresh, and even when stale if a probe runs or the cool-down
// lasts. Nothing is returned only when a new probe may start.
std::optional<std::variant<Json, ProbeFailure>> decide_from_cache(const ProbeEntry& entry,
                                                                  ProbeEntry::Clock::time_point now) {
    auto reply = [](const std::string& answer, std::uint64_t fetched_at) -> std::variant<Json, ProbeFailure> {
        return Json{{"answer", Json::parse(answer)}, {"fetchedAt", fetched_at}};
    };
    const bool cooling = entry.retry_after && *entry.retry_after > now;
    if (entry.usable) {
        const auto age = std::chrono::duration_cast<std::chrono::seconds>(now - entry.usable->fetched).count();
        // Age is in whole seconds, cut down: 299.9 s counts as 299 and is still fresh, 300 is not.
        if (age < 300 || entry.in_flight || cooling) return reply(entry.usable->answer, entry.usable->fetched_at);
        return std::nullopt;
    }
    if (!entry.in_flight && !cooling) return std::nullopt;
    if (entry.unusable) {
        // During the cool-down the last unusable answer is repeated; while a probe runs it is held
        // back, as a better one may be coming.
        if (!entry.in_flight) return reply(entry.unusable->answer, entry.unusable->fetched_at);
        return ProbeFailure{ProbeFailure::Kind::StillAsking, {}, {}, 0};
    }
    if (cooling && !entry.in_flight) {
        // Cut to whole seconds, so under one second left gives 0, which usage_failure_message
        // shows as 1.
        const auto left = std::chrono::duration_cast<std::chrono::seconds>(*entry.retry_after - now).count();
        return ProbeFailure{ProbeFailure::Kind::CoolingDown, {}, {}, left};
    }
    return ProbeFailure{ProbeFailure::Kind::StillAsking, {}, {}, 0};
}

}  // namespace caldrow
