#include "claude_chat/relay.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include <nlohmann/json.hpp>

#include "claude_chat/chat_state.h"
#include "core/backpressure.h"
#include "core/events.h"
#include "proc/process_group.h"
#include "proc/tree_reaper.h"
#include "support/text.h"

namespace caldrow {
namespace {

constexpr std::size_t kReadBuffer = 8192;
constexpr std::size_t kKeptLineBuffer = 1 << 20;
constexpr auto kExitPause = std::chrono::milliseconds(60);
// How long the exit waits for the last of the agent's errors: its standard error closes with the
// agent's tree, unless something the agent left behind holds it.
constexpr auto kStderrEndWait = std::chrono::milliseconds(500);

// Calls `on_line(text, size)` with each line (its line feed included; the last one may lack it)
// until end of input or a read error other than an interruption. A line of more than `max_line`
// bytes is not held: `text` keeps only its last `keep` bytes (the end of a long error is what
// explains it) and `size` tells its whole length.
template <class F>
void for_each_line(int fd, std::size_t max_line, std::size_t keep, F on_line) {
    std::string pending;
    std::size_t size = 0;
    char buffer[kReadBuffer];
    auto take = [&](const char* from, std::size_t n) {
        size += n;
        pending.append(from, n);
        // Trimming only once twice the kept length has piled up keeps the copying linear.
        if (size > max_line && pending.size() >= std::max<std::size_t>(2 * keep, 1)) {
            pending.erase(0, pending.size() - std::min(keep, pending.size()));
        }
    };
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        std::size_t start = 0;
        for (ssize_t i = 0; i < n; ++i) {
            if (buffer[i] != '\n') continue;
            take(buffer + start, static_cast<std::size_t>(i) + 1 - start);
            on_line(pending, size);
            pending.clear();
            // A big line's buffer isn't kept for the small ones after it.
            if (pending.capacity() > kKeptLineBuffer) pending.shrink_to_fit();
            size = 0;
            start = static_cast<std::size_t>(i) + 1;
        }
        take(buffer + start, static_cast<std::size_t>(n) - start);
    }
    if (size > 0) on_line(pending, size);
}

Json chat_fields(const RelayContext& context) {
    Json out = Json::object();
    out["id"] = context.id;
    out["token"] = context.token;
    return out;
}

// One line of the agent's output to the page: a "chat-event" for a JSON line within the cap, a
// "chat-line-dropped" for one past it (cutting it would only make it unreadable JSON). Answers
// the bytes the page acknowledges for it.
std::size_t relay_line(const RelayContext& context, const std::string& raw, std::size_t size) {
    if (size > kMaxAgentLineBytes) {
        Json out = chat_fields(context);
        out["bytes"] = size;
        context.events->emit_json("chat-line-dropped", out.dump());
        return 0;
    }
    const std::string text = utf8_lossy(raw);
    std::string_view line = trim_unicode(text);
    if (line.empty() || line.front() != '{') return 0;
    Json out = chat_fields(context);
    out["line"] = std::string(line);
    if (auto* room = dynamic_cast<Backpressure*>(context.events)) room->wait_for_room();
    context.events->emit_json("chat-event", out.dump());
    return line.size();
}

}  // namespace

void keep_utf8_tail(std::string& text, std::size_t limit) {
    if (text.size() <= limit) return;
    std::size_t cut = text.size() - limit;
    while (cut < text.size() && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) ++cut;
    text.erase(0, cut);
}

void StderrTail::append(std::string_view text) {
    std::lock_guard lock(mutex_);
    text_ += text;
    keep_utf8_tail(text_, kStderrTailBytes);
}

std::string StderrTail::copy() const {
    std::lock_guard lock(mutex_);
    return text_;
}

void StderrTail::close() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    closed_signal_.notify_all();
}

bool StderrTail::wait_closed(std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    return closed_signal_.wait_for(lock, limit, [&] { return closed_; });
}

ExitDescription describe_exit(int wait_status) {
    if (wait_status == -1) return {};
    if (WIFEXITED(wait_status)) return {WEXITSTATUS(wait_status), std::nullopt};
    if (!WIFSIGNALED(wait_status)) return {};
    const int signal = WTERMSIG(wait_status);
    const char* name = ::sigabbrev_np(signal);
    return {std::nullopt, name ? "SIG" + std::string(name) : "signal " + std::to_string(signal)};
}

void start_stderr_collector(UniqueFd pipe, std::shared_ptr<StderrTail> tail) {
    std::thread([pipe = std::move(pipe), tail = std::move(tail)]() mutable {
        for_each_line(pipe.get(), kStderrTailBytes, kStderrTailBytes, [&](const std::string& line, std::size_t size) {
            std::string kept = line;
            // A cut line starts at a character boundary, not with a replacement character.
            if (size > line.size()) keep_utf8_tail(kept, kStderrTailBytes);
            tail->append(utf8_lossy(kept));
        });
        tail->close();
    }).detach();
}

void start_output_relay(RelayContext context, UniqueFd pipe) {
    std::thread([context = std::move(context), pipe = std::move(pipe)]() mutable {
        for_each_line(pipe.get(), kMaxAgentLineBytes, 0, [&](const std::string& raw, std::size_t size) {
            if (std::size_t sent = relay_line(context, raw, size)) context.flow->sent(sent);
        });

        ExitDescription ended;
        bool supervisor_ended = false;
        if (ChatHandle own = context.chats->take_if_serial(context.id, context.serial)) {
            // An agent that closed its output but ignores TERM must not hold the relay: the
            // stop sequence kills it once the grace period is over.
            stop_chat_process(*own, kChatKillGrace);
            if (own->wait_status) ended = describe_exit(*own->wait_status);
            supervisor_ended = supervisor_lost(own->reaper_words.get());
            own.reset();
            // An agent that ends by itself says why last, on standard error.
            (void)context.tail->wait_closed(kStderrEndWait);
            std::this_thread::sleep_for(kExitPause);
        } else {
            const bool restarted = context.chats->contains(context.id);
            std::this_thread::sleep_for(kExitPause);
            if (restarted) return;
        }
        Json exit_payload = chat_fields(context);
        exit_payload["code"] = ended.code ? Json(*ended.code) : Json(nullptr);
        exit_payload["signal"] = ended.signal ? Json(*ended.signal) : Json(nullptr);
        exit_payload["stderr"] = context.tail->copy();
        // The reaper was killed: the half of it that was left ended the agent's tree.
        exit_payload["supervisor"] = supervisor_ended;
        context.events->emit_json("chat-exit", exit_payload.dump());
    }).detach();
}

}  // namespace caldrow
