#pragma once
// The two reading threads of a chat: the output relay turns each JSON line of the agent into a
// "chat-event" (under the chat's flow control) and, when the output ends, retires the chat and
// sends one "chat-exit" {id, token, code, signal, stderr}: how the agent ended (its exit code, or
// the name of the signal that ended it, "SIGKILL") and the last 4,096 bytes of its errors, which
// the standard-error collector keeps. Neither holds more than a capped line of the agent's output.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "proc/unique_fd.h"

namespace caldrow {

class ChatFlow;
class ChatOutlet;
class ChatState;
class Emitter;

inline constexpr std::size_t kStderrTailBytes = 4096;
// A longer output line is dropped, and the page told with "chat-line-dropped" {id, token, bytes}.
inline constexpr std::size_t kMaxAgentLineBytes = 16 * 1024 * 1024;

class StderrTail {
public:
    // Appends and keeps the last kStderrTailBytes bytes, never starting inside a character.
    void append(std::string_view text);
    std::string copy() const;
    // The collector has read the end of the agent's standard error.
    void close();
    // Waits up to `limit` for that end; answers whether it came.
    bool wait_closed(std::chrono::milliseconds limit) const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable closed_signal_;
    std::string text_;
    bool closed_ = false;
};

// How a wait status reads in "chat-exit": {code, signal}, each null when it does not apply (a
// status of -1, a wait that failed, has neither).
struct ExitDescription {
    std::optional<int> code;
    std::optional<std::string> signal;  // "SIGKILL"
};
ExitDescription describe_exit(int wait_status);

// Drops the front of `text` so that it holds at most `limit` bytes and starts at a character
// boundary (the first one at or after the cut).
void keep_utf8_tail(std::string& text, std::size_t limit);

struct RelayContext {
    std::string id;
    std::uint64_t serial = 0;
    std::shared_ptr<StderrTail> tail;
    std::shared_ptr<ChatFlow> flow;
    std::shared_ptr<ChatOutlet> outlet;  // knows the token of the page that shows the chat
    ChatState* chats = nullptr;
    Emitter* events = nullptr;
};

// Both start detached threads.
void start_stderr_collector(UniqueFd pipe, std::shared_ptr<StderrTail> tail);
void start_output_relay(RelayContext context, UniqueFd pipe);

}  // namespace caldrow
