#include "claude_chat/relay.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include <nlohmann/json.hpp>

#include "claude_chat/chat_state.h"
#include "core/events.h"
#include "proc/process_group.h"
#include "support/text.h"

namespace caldrow {
namespace {

constexpr std::size_t kReadBuffer = 8192;
constexpr auto kExitPause = std::chrono::milliseconds(60);

// Calls `on_line` with each line (its line feed included; the last one may lack it) until end
// of input or a read error other than an interruption.
template <class F>
void for_each_line(int fd, F on_line) {
    std::string pending;
    char buffer[kReadBuffer];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        std::size_t start = 0;
        for (ssize_t i = 0; i < n; ++i) {
            if (buffer[i] != '\n') continue;
            pending.append(buffer + start, static_cast<std::size_t>(i) + 1 - start);
            on_line(pending);
            pending.clear();
            start = static_cast<std::size_t>(i) + 1;
        }
        pending.append(buffer + start, static_cast<std::size_t>(n) - start);
    }
    if (!pending.empty()) on_line(pending);
}

std::string payload(const RelayContext& context, std::string_view line) {
    Json out = Json::object();
    out["id"] = context.id;
    out["token"] = context.token;
    out["line"] = std::string(line);
    return out.dump();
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

void start_stderr_collector(UniqueFd pipe, std::shared_ptr<StderrTail> tail) {
    std::thread([pipe = std::move(pipe), tail = std::move(tail)]() mutable {
        for_each_line(pipe.get(), [&](const std::string& line) { tail->append(utf8_lossy(line)); });
    }).detach();
}

void start_output_relay(RelayContext context, UniqueFd pipe) {
    std::thread([context = std::move(context), pipe = std::move(pipe)]() mutable {
        for_each_line(pipe.get(), [&](const std::string& raw) {
            const std::string text = utf8_lossy(raw);
            std::string_view line = trim_unicode(text);
            if (line.empty() || line.front() != '{') return;
            context.events->emit_json("chat-event", payload(context, line));
        });

        Json exit_payload = Json::object();
        exit_payload["id"] = context.id;
        exit_payload["token"] = context.token;
        exit_payload["code"] = nullptr;
        if (ChatHandle own = context.chats->take_if_serial(context.id, context.serial)) {
            // An agent that closed its output but ignores TERM must not hold the relay: the
            // stop sequence kills it once the grace period is over.
            stop_chat_process(*own, kChatKillGrace);
            if (own->wait_status && WIFEXITED(*own->wait_status)) {
                exit_payload["code"] = WEXITSTATUS(*own->wait_status);
            }
            own.reset();
            std::this_thread::sleep_for(kExitPause);
        } else {
            const bool restarted = context.chats->contains(context.id);
            std::this_thread::sleep_for(kExitPause);
            if (restarted) return;
        }
        exit_payload["stderr"] = context.tail->copy();
        context.events->emit_json("chat-exit", exit_payload.dump());
    }).detach();
}

}  // namespace caldrow
