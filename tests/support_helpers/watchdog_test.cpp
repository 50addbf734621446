/*
 * Drives the watchdog with made-up clock times instead of sleeping, then takes the stack of a
 * thread that is really blocked. Beats and looks are fed in from step tables, and the callbacks
 * count into locals that are compared after each step. This works because check() has run its
 * callback by the time it returns.
 */
#include "support/watchdog.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace caldrow {
namespace {

using namespace std::chrono_literals;

TEST(Watchdog, ReportsAStallPastTheLimitOncePerStall) {
    struct Report {
        std::chrono::milliseconds stalled;
        bool with_stack;
    };
    std::vector<Report> reports;
    Watchdog dog(1000ms, [&](std::chrono::milliseconds stalled, const std::string& stack) {
        reports.push_back({stalled, !stack.empty()});
    });
    // Steps are offsets from this point, so the results don't depend on how fast the machine runs.
    const auto t0 = Watchdog::Clock::time_point(10s);
    struct Step {
        const char* what;
        bool beat;  // else a look
        std::chrono::milliseconds at;
        std::size_t reports_after;
    };
    // A stall is measured from the last beat: the second one is seen at 5200 after a beat at 4100,
    // which makes 1100. Exactly 1000 is still within the limit.
    const Step steps[] = {
        {"a look before the first beat", false, 5000ms, 0},
        {"the first beat", true, 0ms, 0},
        {"a look within the limit", false, 1000ms, 0},
        {"a look past it", false, 1500ms, 1},
        {"the same stall, looked at again", false, 4000ms, 1},
        {"a beat ends the stall", true, 4100ms, 1},
        {"a look within the limit of it", false, 4900ms, 1},
        {"the next stall", false, 5200ms, 2},
    };
    for (const auto& step : steps) {
        if (step.beat) dog.beat(t0 + step.at);
        else dog.check(t0 + step.at);
        EXPECT_EQ(reports.size(), step.reports_after) << step.what;
    }
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].stalled, 1500ms);
    EXPECT_EQ(reports[1].stalled, 1100ms);
    // The watched thread is this one, which answers with its stack.
    EXPECT_TRUE(reports[0].with_stack);
}

TEST(Watchdog, NudgesAThreadThatMayOnlyBeAsleepOncePerBeatBeforeReporting) {
    int nudges = 0;
    std::size_t reports = 0;
    Watchdog dog(
        1000ms, [&](std::chrono::milliseconds, const std::string&) { ++reports; }, [&] { ++nudges; });
    const auto t0 = Watchdog::Clock::time_point(10s);
    struct Step {
        const char* what;
        bool beat;  // else a look
        std::chrono::milliseconds at;
        int nudges_after;
        std::size_t reports_after;
    };
    // The nudge comes past half the limit, 500. After the beat at 850, the look at 1300 sees 450
    // and does nothing, 1400 sees 550 and nudges, and 1900 sees 1050 and reports.
    const Step steps[] = {
        {"a look before the first beat", false, 5000ms, 0, 0},
        {"the first beat", true, 0ms, 0, 0},
        {"a look at a fresh beat", false, 400ms, 0, 0},
        {"a look past half the limit", false, 600ms, 1, 0},
        {"the same beat, looked at again", false, 800ms, 1, 0},
        {"the nudged thread beats", true, 850ms, 1, 0},
        {"a look within half the limit of it", false, 1300ms, 1, 0},
        {"an old beat again: one more nudge", false, 1400ms, 2, 0},
        {"no beat came: a stall", false, 1900ms, 2, 1},
        {"the stall, looked at again", false, 2500ms, 2, 1},
    };
    for (const auto& step : steps) {
        if (step.beat) dog.beat(t0 + step.at);
        else dog.check(t0 + step.at);
        EXPECT_EQ(nudges, step.nudges_after) << step.what;
        EXPECT_EQ(reports, step.reports_after) << step.what;
    }
}

TEST(Watchdog, TakesTheStackOfAThreadWhereItWaits) {
    std::mutex mutex;
    std::condition_variable cv;
    bool waiting = false, release = false;
    std::thread blocked([&] {
        std::unique_lock lock(mutex);
        // Set under the mutex, which this thread gives up only inside cv.wait. Once the test sees
        // the flag, the thread has therefore entered its wait.
        waiting = true;
        cv.notify_all();
        cv.wait(lock, [&] { return release; });
    });
    {
        std::unique_lock lock(mutex);
        cv.wait(lock, [&] { return waiting; });
    }
    const std::string stack = stack_of_thread(blocked.native_handle());
    {
        // Changing the flag under the mutex keeps the wake-up from slipping in between the
        // waiter's test of it and its sleep.
        std::lock_guard lock(mutex);
        release = true;
    }
    cv.notify_all();
    blocked.join();
    // Part of a name such as pthread_cond_wait, so the stack must show the place of the wait and
    // not just be non-empty.
    EXPECT_NE(stack.find("cond_wait"), std::string::npos) << stack;
}

}  // namespace
}  // namespace caldrow
