#pragma once
// A limit on how many sign-in checks run at once. A slot is held by a scope object, so a check
// that fails in any way, an exception included, gives its slot back.

#include <condition_variable>
#include <mutex>

namespace caldrow {

class ProbeGate {
public:
    explicit ProbeGate(int most) : most_(most) {}

    class Slot {
    public:
        explicit Slot(ProbeGate& gate);
        ~Slot();
        Slot(const Slot&) = delete;
        Slot& operator=(const Slot&) = delete;

    private:
        ProbeGate& gate_;
    };

    int running() const;

private:
    const int most_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    int running_ = 0;
};

}  // namespace caldrow
