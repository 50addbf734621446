// A process killed in the middle of saving never leaves a "workspaces.json" that can't be read.

#include <csignal>
#include <random>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "fixture.h"

namespace caldrow {
namespace {

// Runs in the forked child and saves without pause until the kill arrives, so the signal has a
// good chance of landing during a write.
[[noreturn]] void save_forever(const std::filesystem::path& file) {
    auto store = load_workspace_store(file);
    for (std::int64_t round = 0;; ++round) {
        (void)change_workspaces(*store, [&](WorkspaceMap& records) -> Result<void> {
            for (int i = 0; i < 40; ++i) {
                // Long names make the file bigger than 8,000 bytes, and the round number makes
                // each save differ from the one before.
                Workspace w = make_workspace("w" + std::to_string(i), std::string(200, 'n') + std::to_string(round), i, i);
                w.envVars = {{"ROUND", std::to_string(round)}};
                records[w.id] = w;
            }
            return {};
        });
    }
}

TEST(WorkspaceFileUnderKill, AlwaysParsesAfterSigkill) {
    testing::TempHome home;
    const auto file = home.data_dir() / "workspaces.json";
    // The fixed seed repeats the same sequence of delays from one test run to the next.
    std::mt19937 random(12345);
    std::uniform_int_distribution<int> delay_ms(2, 40);
    {
        auto store = load_workspace_store(file);
        ASSERT_TRUE(save_workspace_store(*store, {}));  // every run starts from a readable file
    }
    for (int run = 0; run < 25; ++run) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child must never return from here, or it would carry on with the parent's test.
        if (child == 0) save_forever(file);
        std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms(random)));
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status));
        auto text = read_file(file);
        ASSERT_TRUE(text);
        auto parsed = read_store_file(*text);
        ASSERT_TRUE(parsed) << "run " << run << ": " << parsed.error().message;
        // A kill may come before the first save, leaving no records. After that a file holds all
        // 40, since one change adds them together.
        EXPECT_TRUE(parsed->workspaces.empty() || parsed->workspaces.size() == 40u);
    }
}

}  // namespace
}  // namespace caldrow
