/*
 * Checks the shutdown routine: the scrollback is saved before the children are stopped, a step
 * that throws doesn't hold up the next, and the caller waits no longer than its limit. Most tests
 * replace the steps with ones that write to a shared journal.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>

#include "app/shutdown.h"
#include "support/harness.h"

namespace caldrow {
namespace {

// The lock is needed because the routine can still add entries while the test's own thread reads
// them.
struct Journal {
    std::mutex mutex;
    std::vector<std::string> entries;
    void add(std::string entry) {
        std::lock_guard lock(mutex);
        entries.push_back(std::move(entry));
    }
};

// The steps keep a reference to the journal, so it has to outlive them.
ShutdownSteps recording_steps(Journal& journal) {
    ShutdownSteps steps;
    steps.save_scrollback = [&journal] { journal.add("scrollback"); };
    steps.stop_children = [&journal] { journal.add("children"); };
    return steps;
}

TEST(Shutdown, SavesTheScrollbackThenStopsTheChildren) {
    Journal journal;
    EXPECT_TRUE(shutdown_sessions(recording_steps(journal)));
    EXPECT_EQ(journal.entries, (std::vector<std::string>{"scrollback", "children"}));
}

TEST(Shutdown, AFailingStepDoesNotStopTheLaterOnes) {
    Journal journal;
    auto steps = recording_steps(journal);
    steps.save_scrollback = [] { throw std::runtime_error("disk full"); };
    shutdown_all_sessions(steps);
    EXPECT_EQ(journal.entries, (std::vector<std::string>{"children"}));
}

TEST(Shutdown, CallerStopsWaitingAtTheLimitAndTheRoutineGoesOnAlone) {
    Journal journal;
    std::promise<void> release;
    // Shared, because the step is stored as a copyable function and a plain future can't be
    // copied.
    auto released = release.get_future().share();
    auto steps = recording_steps(journal);
    steps.stop_children = [&journal, released] {
        released.wait();  // children that never stop while we wait
        journal.add("children");
    };
    EXPECT_FALSE(shutdown_sessions(steps, std::chrono::milliseconds(50)));
    release.set_value();
    // Waits at most 1000 times 5 ms, about five seconds. It also keeps the journal alive while the
    // routine, now on its own, still writes to it.
    for (int i = 0; i < 1000; ++i) {
        {
            // The inner block gives up the lock before the sleep, or the routine couldn't add its
            // entry.
            std::lock_guard lock(journal.mutex);
            if (journal.entries.size() == 2) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::lock_guard lock(journal.mutex);
    EXPECT_EQ(journal.entries, (std::vector<std::string>{"scrollback", "children"}));
}

TEST(Shutdown, RunsOverTheManagedStateObjects) {
    testing::Harness h;
    EXPECT_TRUE(shutdown_sessions(h.state));
}

}  // namespace
}  // namespace caldrow
