/*
 * Keeps one count of unacknowledged bytes under a mutex: sent() raises it and may block its caller
 * until acknowledge(), forget_sent() or close() on another thread lets it go on.
 */
#include "claude_chat/chat_flow.h"

namespace caldrow {

void ChatFlow::sent(std::uint64_t bytes) {
    std::unique_lock lock(mutex_);
    unacked_ += bytes;
    if (closed_ || unacked_ <= kChatFlowHighMark) return;
    paused_ = true;
    // Waiting releases the mutex, without which acknowledge() couldn't lower the count. At
    // 1,048,577 bytes the wait lasts until 262,144 or fewer remain.
    wake_.wait(lock, [&] { return closed_ || unacked_ <= kChatFlowLowMark; });
    paused_ = false;
}

void ChatFlow::acknowledge(std::uint64_t bytes) {
    std::lock_guard lock(mutex_);
    unacked_ = bytes > unacked_ ? 0 : unacked_ - bytes;
    if (unacked_ <= kChatFlowLowMark) wake_.notify_all();
}

void ChatFlow::close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    wake_.notify_all();
}

void ChatFlow::forget_sent() {
    std::lock_guard lock(mutex_);
    unacked_ = 0;
    wake_.notify_all();
}

bool ChatFlow::paused() const {
    std::lock_guard lock(mutex_);
    return paused_;
}

}  // namespace caldrow
