/*
 * Finds a stalled thread by the age of its last beat and gets that thread to record its own stack.
 * The looking thread sends it a real-time signal; the handler, running on the stalled thread,
 * fills one shared buffer and posts a semaphore, and the looking thread wakes from its timed wait
 * and turns the addresses into text. The mutex keeps two callers from sharing that buffer at once.
 */
#include "support/watchdog.h"

#include <execinfo.h>
#include <semaphore.h>
#include <signal.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <mutex>

namespace caldrow {
namespace {

// One capture at a time: the watched thread fills it from its signal handler.
struct Capture {
    void* frames[64];
    int count = 0;
    sem_t done;
};

Capture capture;
std::atomic<bool> capturing{false};
std::mutex one_at_a_time;

int stack_signal() { return SIGRTMIN + 5; }

void on_stack_signal(int) {
    if (!capturing.load()) return;  // a capture that gave up on this thread
    // The handler can interrupt code between a failed call and its reading of errno, so the value
    // is put back before returning.
    const int saved = errno;
    capture.count = backtrace(capture.frames, 64);
    sem_post(&capture.done);
    errno = saved;
}

void install_handler() {
    static std::once_flag once;
    std::call_once(once, [] {
        // backtrace loads its unwinder on first use, which a signal handler must not be the one to do.
        void* warm[1];
        backtrace(warm, 1);
        sem_init(&capture.done, 0, 0);
        struct sigaction action {};
        action.sa_handler = on_stack_signal;
        action.sa_flags = SA_RESTART;
        sigemptyset(&action.sa_mask);
        sigaction(stack_signal(), &action, nullptr);
    });
}

}  // namespace

std::string stack_of_thread(pthread_t thread) {
    install_handler();
    std::lock_guard lock(one_at_a_time);
    // A capture that timed out may still have been posted later. Such a leftover post would end
    // the next wait at once, with old frames in the buffer.
    while (sem_trywait(&capture.done) == 0) {
    }
    capturing.store(true);
    if (pthread_kill(thread, stack_signal()) != 0) {
        capturing.store(false);
        return {};
    }
    timespec until{};
    clock_gettime(CLOCK_REALTIME, &until);
    // The deadline is absolute, so going round again after EINTR doesn't lengthen the one-second
    // wait.
    until.tv_sec += 1;
    int waited;
    while ((waited = sem_timedwait(&capture.done, &until)) != 0 && errno == EINTR) {
    }
    capturing.store(false);
    if (waited != 0) return {};
    // The first two frames are the handler and the kernel's return path into the thread.
    constexpr int kOwn = 2;
    if (capture.count <= kOwn) return {};
    char** names = backtrace_symbols(capture.frames + kOwn, capture.count - kOwn);
    if (!names) return {};
    std::string out;
    for (int i = 0; i < capture.count - kOwn; ++i) {
        out += names[i];
        out += '\n';
    }
    // The names are one allocation, strings included, so a single free releases them.
    std::free(names);
    return out;
}

Watchdog::Watchdog(std::chrono::milliseconds limit, Report report, Nudge nudge)
    : limit_(limit), report_(std::move(report)), nudge_(std::move(nudge)), watched_(pthread_self()) {}

Watchdog::~Watchdog() {
    stop_.store(true);
    if (looker_.joinable()) looker_.join();
}

void Watchdog::beat(Clock::time_point now) { last_beat_.store(now.time_since_epoch().count()); }

void Watchdog::check(Clock::time_point now) {
    const Clock::rep last = last_beat_.load();
    // A new beat changes `last`, which makes the next stall reportable again.
    if (last == 0 || last == reported_beat_) return;
    const auto stalled = std::chrono::duration_cast<std::chrono::milliseconds>(now - Clock::time_point(Clock::duration(last)));
    // With a limit of 2000 ms, the nudge comes past 1000 ms and the report past 2000 ms.
    if (stalled > limit_ / 2 && nudged_beat_ != last && nudge_) {
        nudged_beat_ = last;
        nudge_();
    }
    if (stalled <= limit_) return;
    reported_beat_ = last;
    report_(stalled, stack_of_thread(watched_));
}

void Watchdog::start() {
    looker_ = std::thread([this] {
        while (!stop_.load()) {
            std::this_thread::sleep_for(limit_ / 4);
            check();
        }
    });
}

}  // namespace caldrow
