#pragma once
// Flow control of one chat's output: what the relay sent to the page and the page has not yet
// acknowledged. The relay stops reading while the page is too far behind, so a flooding agent
// blocks on its own output instead of growing this program's memory.

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace caldrow {

// The relay pauses when more than this is unacknowledged after a line...
inline constexpr std::uint64_t kChatFlowHighMark = 1'048'576;
// ...and resumes once acknowledgements bring it to this or less.
inline constexpr std::uint64_t kChatFlowLowMark = 262'144;

class ChatFlow {
public:
    // Counts `bytes` as sent and waits while more than the high mark is unacknowledged. Never
    // waits once closed.
    void sent(std::uint64_t bytes);
    // Takes `bytes` off the count (saturating at 0), waking the relay at the low mark.
    void acknowledge(std::uint64_t bytes);
    // The chat was stopped: the relay reads on to the end without waiting.
    void close();
    // The page that was sent the output is gone and never acknowledges it: a relay waiting for
    // that reads on; what goes out from here on is counted afresh.
    void forget_sent();
    bool paused() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::uint64_t unacked_ = 0;
    bool closed_ = false;
    bool paused_ = false;
};

}  // namespace caldrow
