#pragma once
// The evaluations the shell has handed to the page and not yet seen finish, and what they mean for
// the outbox: only whole batches leave while output is still with the page, and answers alone
// hold nothing back, since the page settles them at once. Main thread only.

namespace caldrow {

class EvaluationsOut {
public:
    static constexpr int kMax = 16;

    bool full() const { return total_ >= kMax; }
    // Ask the outbox for whole batches only.
    bool hold_trickles() const { return with_events_ > 0; }

    void sent(bool carries_events) {
        ++total_;
        if (carries_events) ++with_events_;
    }
    void finished(bool carried_events) {
        --total_;
        if (carried_events) --with_events_;
    }
    // A new document took the page's place: what was out never comes back.
    void forget() { total_ = with_events_ = 0; }

private:
    int total_ = 0;
    int with_events_ = 0;
};

}  // namespace caldrow
