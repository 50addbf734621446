/*
 * Counts the running holders of a gate: a Slot waits until fewer than most_ are running, and its
 * destructor lowers the count and wakes one waiter.
 */
#include "claude_status/probe_gate.h"

namespace caldrow {

ProbeGate::Slot::Slot(ProbeGate& gate) : gate_(gate) {
    std::unique_lock lock(gate_.mutex_);
    gate_.changed_.wait(lock, [&] { return gate_.running_ < gate_.most_; });
    ++gate_.running_;
}

ProbeGate::Slot::~Slot() {
    {
        std::lock_guard lock(gate_.mutex_);
        --gate_.running_;
    }
    gate_.changed_.notify_one();
}

int ProbeGate::running() const {
    std::lock_guard lock(mutex_);
    return running_;
}

}  // namespace caldrow
