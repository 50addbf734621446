#pragma once
// A watch on one thread that must keep turning (the GTK main loop): the thread beats, a thread of
// the watchdog's own looks, and a stall past the limit is reported once, with the stack the
// watched thread is standing in at that moment. A window that stops answering then says where.
// A loop that beats as it turns costs no wake-ups of its own while it is busy; one that is merely
// asleep is nudged to turn once its beat is half the limit old, so that sleep is never a stall.

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace caldrow {

// The frames `thread` is running in now, one line each, innermost first; empty when the thread
// didn't answer within a second (it has signals blocked, or has ended).
std::string stack_of_thread(pthread_t thread);

class Watchdog {
public:
    using Clock = std::chrono::steady_clock;
    using Report = std::function<void(std::chrono::milliseconds stalled, const std::string& stack)>;
    // Called from the looking thread: makes the watched thread turn (and so beat) if it is idle.
    using Nudge = std::function<void()>;

    // Watches the calling thread from its first beat on.
    Watchdog(std::chrono::milliseconds limit, Report report, Nudge nudge = {});
    ~Watchdog();
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

    // On the watched thread: it is turning.
    void beat(Clock::time_point now = Clock::now());
    // One look: nudges once when the last beat is older than half the limit, and reports when it
    // is older than the limit, once per stall.
    void check(Clock::time_point now = Clock::now());
    // Looks four times per limit on a thread of its own until destroyed.
    void start();

private:
    const std::chrono::milliseconds limit_;
    const Report report_;
    const Nudge nudge_;
    const pthread_t watched_;
    std::atomic<Clock::rep> last_beat_{0};  // 0 before the first beat
    Clock::rep reported_beat_ = 0;           // the beat whose stall was reported
    Clock::rep nudged_beat_ = 0;             // the beat after which the thread was last nudged
    std::atomic<bool> stop_{false};
    std::thread looker_;
};

}  // namespace caldrow
