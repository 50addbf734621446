#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "app/shutdown.h"
#include "support/harness.h"

namespace caldrow {
namespace {

struct Journal {
    std::mutex mutex;
    std::vector<std::string> entries;
    void add(std::string entry) {
        std::lock_guard lock(mutex);
        entries.push_back(std::move(entry));
    }
};

ShutdownSteps recording_steps(Journal& journal, std::vector<std::string> workspaces) {
    ShutdownSteps steps;
    steps.save_scrollback = [&journal] { journal.add("scrollback"); };
    steps.stop_forwards = [&journal] { journal.add("forwards"); };
    steps.workspace_ids = [workspaces] { return workspaces; };
    steps.stop_chats = [&journal](std::optional<std::string> id) { journal.add("chats:" + id.value_or("*")); };
    return steps;
}

TEST(Shutdown, SavesThenStopsForwardsThenChatsPerWorkspaceThenTheRest) {
    Journal journal;
    shutdown_all_sessions(recording_steps(journal, {"w1", "w2", "w3"}));
    ASSERT_EQ(journal.entries.size(), 6u);
    EXPECT_EQ(journal.entries[0], "scrollback");
    EXPECT_EQ(journal.entries[1], "forwards");
    // The per-workspace stops run in parallel, so only their set is fixed.
    EXPECT_EQ(std::set<std::string>(journal.entries.begin() + 2, journal.entries.begin() + 5),
              (std::set<std::string>{"chats:w1", "chats:w2", "chats:w3"}));
    EXPECT_EQ(journal.entries[5], "chats:*");
}

TEST(Shutdown, WithoutWorkspacesTheOtherStepsStillRun) {
    Journal journal;
    EXPECT_TRUE(shutdown_sessions(recording_steps(journal, {})));
    EXPECT_EQ(journal.entries, (std::vector<std::string>{"scrollback", "forwards", "chats:*"}));
}

TEST(Shutdown, AFailingStepDoesNotStopTheLaterOnes) {
    Journal journal;
    auto steps = recording_steps(journal, {"w1"});
    steps.save_scrollback = [] { throw std::runtime_error("disk full"); };
    steps.stop_chats = [&journal](std::optional<std::string> id) {
        if (id) throw std::runtime_error("chat stuck");
        journal.add("chats:*");
    };
    shutdown_all_sessions(steps);
    EXPECT_EQ(journal.entries, (std::vector<std::string>{"forwards", "chats:*"}));
}

TEST(Shutdown, CallerStopsWaitingAtTheLimitAndTheRoutineGoesOnAlone) {
    Journal journal;
    std::promise<void> release;
    auto released = release.get_future().share();
    auto steps = recording_steps(journal, {"slow"});
    steps.stop_chats = [&journal, released](std::optional<std::string> id) {
        if (id) released.wait();  // a workspace whose chats never stop while we wait
        journal.add("chats:" + id.value_or("*"));
    };
    EXPECT_FALSE(shutdown_sessions(steps, std::chrono::milliseconds(50)));
    release.set_value();
    for (int i = 0; i < 1000; ++i) {
        {
            std::lock_guard lock(journal.mutex);
            if (journal.entries.size() == 4) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::lock_guard lock(journal.mutex);
    EXPECT_EQ(journal.entries, (std::vector<std::string>{"scrollback", "forwards", "chats:slow", "chats:*"}));
}

TEST(Shutdown, RunsOverTheManagedStateObjects) {
    testing::Harness h;
    EXPECT_TRUE(shutdown_sessions(h.state));
}

}  // namespace
}  // namespace caldrow
