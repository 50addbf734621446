#pragma once
// The "sync-stream" thread's message channel: any thread sends, the thread waits with a limit.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

#include "sync_stream/messages.h"

namespace caldrow {

class StreamChannel {
public:
    void send(StreamMsg msg) {
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(std::move(msg));
        }
        ready_.notify_one();
    }

    void close() {
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
        }
        ready_.notify_all();
    }

    enum class Wait { message, timed_out, closed };

    // Waits until a message arrives, `until` passes (none: no limit) or the channel closes.
    Wait receive(std::optional<std::chrono::steady_clock::time_point> until, StreamMsg& out) {
        std::unique_lock lock(mutex_);
        auto ready = [&] { return closed_ || !queue_.empty(); };
        if (until) {
            if (!ready_.wait_until(lock, *until, ready)) return Wait::timed_out;
        } else {
            ready_.wait(lock, ready);
        }
        if (!queue_.empty()) {
            out = std::move(queue_.front());
            queue_.pop_front();
            return Wait::message;
        }
        return Wait::closed;
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<StreamMsg> queue_;
    bool closed_ = false;
};

}  // namespace caldrow
