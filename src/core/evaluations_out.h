#pragma once
// The deliveries the shell has handed to the page and not yet seen finish, and what they mean for
// the outbox: only whole batches leave while output is still with the page, and answers alone
// hold nothing back, since the page settles them at once. What is out is bounded in number and in
// bytes: an answer queued behind it waits for all of it. Main thread only.

#include <cstddef>

namespace caldrow {

class EvaluationsOut {
public:
    static constexpr int kMax = 16;
    static constexpr std::size_t kMaxBytes = 4 << 20;

    bool full() const { return total_ >= kMax || bytes_ >= kMaxBytes; }
    // Ask the outbox for whole batches only.
    bool hold_trickles() const { return with_events_ > 0; }

    void sent(bool carries_events, std::size_t bytes) {
        ++total_;
        bytes_ += bytes;
        if (carries_events) ++with_events_;
    }
    void finished(bool carried_events, std::size_t bytes) {
        --total_;
        bytes_ -= bytes;
        if (carried_events) --with_events_;
    }
    // A new document took the page's place: what was out never comes back.
    void forget() {
        total_ = with_events_ = 0;
        bytes_ = 0;
    }

private:
    int total_ = 0;
    int with_events_ = 0;
    std::size_t bytes_ = 0;
};

}  // namespace caldrow
