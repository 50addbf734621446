#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "proc/child_start.h"
#include "proc/tree_reaper.h"
#include "proc/unique_fd.h"
#include "support/processes.h"

namespace caldrow {
namespace {

using namespace std::chrono_literals;

namespace fs = std::filesystem;

// The descendant that forks and lets its parent exit every 0–2 ms (tests/fakes/pid_hopper).
std::string pid_hopper() { return (fs::read_symlink("/proc/self/exe").parent_path() / "pid_hopper").string(); }

// A shell script under the tree reaper, its output on a pipe; $HOPPER names the pid hopper.
struct Tree {
    TreeChild reaper;
    UniqueFd out;
};

Result<Tree> start_tree(const std::string& script, const std::string& argv0 = "sh") {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return fail_os(errno);
    UniqueFd read_end(out[0]), write_end(out[1]);
    ChildStart start;
    start.executable = "/bin/sh";
    start.argv = {argv0, "-c", script};
    start.env = {"PATH=/usr/bin:/bin", "HOPPER=" + pid_hopper()};
    start.cwd = "/tmp";
    start.streams = {kNullDevice, write_end.get(), kSameStream};
    auto reaper = start_child_tree(start);
    if (!reaper) return std::unexpected(reaper.error());
    return Tree{std::move(*reaper), std::move(read_end)};
}

// The tree's output up to its end, which comes when every process of it is gone; nothing when it
// has not come within `limit` (only a failing test waits that long).
std::optional<std::string> read_to_end(const UniqueFd& out, std::chrono::seconds limit = 30s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    std::string text;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        pollfd ready{out.get(), POLLIN, 0};
        if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) == 0) return std::nullopt;
        char buffer[4096];
        const ssize_t n = ::read(out.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return text;
        text.append(buffer, static_cast<std::size_t>(n));
    }
}

// Reads the first line of the tree's output.
std::string first_line(const UniqueFd& out) {
    std::string line;
    char c;
    while (::read(out.get(), &c, 1) == 1 && c != '\n') line.push_back(c);
    return line;
}

struct Ran {
    int status = 0;
    std::string out;
    bool supervisor_lost = false;
};

// Runs `script` under the tree reaper with its output on a pipe, read to its end, and reaps it.
Result<Ran> run_whole_tree(const std::string& script, const std::string& argv0 = "sh") {
    auto tree = start_tree(script, argv0);
    if (!tree) return std::unexpected(tree.error());
    Ran ran;
    auto out = read_to_end(tree->out);
    if (!out) return fail("the tree outlived its reaper");
    ran.out = *out;
    ::waitpid(tree->reaper.pid, &ran.status, 0);
    ran.supervisor_lost = supervisor_lost(tree->reaper.reaper_words.get());
    return ran;
}

// The child of `pid` that the reaper's guard started: its keeper, the agent's parent.
pid_t only_child(pid_t pid) {
    std::ifstream children("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    pid_t child = -1;
    children >> child;
    return child;
}

TEST(TreeReaper, TheChildStartsAndEndsAsIfItRanAlone) {
    ASSERT_NE(tree_reaper(), nullptr) << "caldrow-reaper is built beside the tests";
    struct Case {
        std::string script;
        std::string out;
        bool exited;
        int code;  // the exit code, or the signal
    } cases[] = {
        {"echo \"$0 in $(pwd)\"", "agent in /tmp\n", true, 0},
        {"exit 7", "", true, 7},
        {"kill -SEGV $$", "", false, SIGSEGV},
        {"kill -KILL $$", "", false, SIGKILL},
        // What it leaves behind holds its output no longer than it lives.
        {"setsid sleep 100000 & echo started", "started\n", true, 0},
    };
    for (const auto& c : cases) {
        auto ran = run_whole_tree(c.script, "agent");
        ASSERT_TRUE(ran) << c.script << ": " << ran.error().message;
        EXPECT_EQ(ran->out, c.out) << c.script;
        EXPECT_EQ(WIFEXITED(ran->status), c.exited) << c.script;
        EXPECT_EQ(c.exited ? WEXITSTATUS(ran->status) : WTERMSIG(ran->status), c.code) << c.script;
        EXPECT_FALSE(ran->supervisor_lost) << c.script;
    }
}

TEST(TreeReaper, ADescendantThatKeepsMovingEndsWithTheTree) {
    struct Case {
        std::string script;
        bool stopped;  // ended by the agent's group killed, as a chat's stop does
    } cases[] = {
        {"exec \"$HOPPER\"", false},
        {"\"$HOPPER\" setsid & exec sleep 100000", true},
        {"\"$HOPPER\" & exec \"$HOPPER\" setsid", false},
    };
    // The hopper is caught by a race it loses only most times to a reaper that gives up.
    for (int round = 0; round < 3; ++round) {
        for (const auto& c : cases) {
            auto tree = start_tree(c.script);
            ASSERT_TRUE(tree) << tree.error().message;
            const std::string hopped = first_line(tree->out);
            EXPECT_FALSE(hopped.empty()) << c.script;
            if (c.stopped) ::kill(-tree->reaper.pid, SIGKILL);
            EXPECT_TRUE(read_to_end(tree->out)) << c.script << ": a generation of the hopper outlived the reaper";
            int status = 0;
            ASSERT_EQ(::waitpid(tree->reaper.pid, &status, 0), tree->reaper.pid);
            EXPECT_FALSE(supervisor_lost(tree->reaper.reaper_words.get())) << c.script;
        }
    }
}

TEST(TreeReaper, WhenEitherHalfOfTheReaperIsKilledTheOtherEndsTheTreeAndSaysSo) {
    struct Case {
        const char* killed;
        bool keeper;  // the keeper, the agent's parent, or else the guard, the program's child
    } cases[] = {{"the guard", false}, {"the keeper", true}};
    for (const auto& c : cases) {
        // A grandchild in a session of its own that ignores TERM, and a hopper that left too.
        auto tree = start_tree(
            "setsid sh -c 'trap \"\" TERM; exec sleep 100000' & \"$HOPPER\" setsid & exec sleep 100000");
        ASSERT_TRUE(tree) << tree.error().message;
        EXPECT_FALSE(first_line(tree->out).empty());
        const pid_t guard = tree->reaper.pid;
        const pid_t keeper = only_child(guard);
        ASSERT_GT(keeper, 1) << c.killed;
        ASSERT_EQ(::kill(c.keeper ? keeper : guard, SIGKILL), 0);
        EXPECT_TRUE(read_to_end(tree->out)) << c.killed << " killed: the agent's tree outlived it";
        int status = 0;
        ASSERT_EQ(::waitpid(guard, &status, 0), guard);
        EXPECT_TRUE(WIFSIGNALED(status)) << c.killed;
        EXPECT_TRUE(supervisor_lost(tree->reaper.reaper_words.get())) << c.killed;
    }
}

TEST(TreeReaper, BothHalvesOfTheReaperKilledAtOnceStillEndTheAgent) {
    auto tree = start_tree("echo started; exec sleep 100000");
    ASSERT_TRUE(tree) << tree.error().message;
    EXPECT_EQ(first_line(tree->out), "started");
    const pid_t guard = tree->reaper.pid;
    const pid_t keeper = only_child(guard);
    const pid_t agent = only_child(keeper);
    ASSERT_GT(agent, 1);
    ::kill(guard, SIGKILL);
    ::kill(keeper, SIGKILL);
    EXPECT_TRUE(read_to_end(tree->out)) << "the agent outlived its reaper";
    EXPECT_FALSE(testing::process_running(agent));
    ::waitpid(guard, nullptr, 0);
}

TEST(TreeReaper, AProgramThatCannotRunFailsTheStart) {
    ChildStart start;
    start.executable = "/nonexistent/agent";
    start.argv = {"agent"};
    start.whole_tree = true;
    auto pid = start_child(start);
    ASSERT_FALSE(pid);
    EXPECT_EQ(pid.error().os_error, ENOENT);
}

TEST(TreeReaper, KillingTheChildsGroupEndsTheChildAndTheReaperReportsIt) {
    int ready[2];
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    UniqueFd read_end(ready[0]), write_end(ready[1]);
    ChildStart start;
    start.executable = "/bin/sh";
    // In a session of its own, a grandchild outside the group that ignores TERM.
    start.argv = {"sh", "-c", "trap '' TERM; setsid sh -c 'trap \"\" TERM; echo $$; exec sleep 100000' & wait"};
    start.streams = {kNullDevice, write_end.get(), kSameStream};
    start.whole_tree = true;
    auto pid = start_child(start);
    ASSERT_TRUE(pid) << pid.error().message;
    write_end.reset();
    char buffer[32] = {};
    ASSERT_GT(::read(read_end.get(), buffer, sizeof buffer - 1), 0);
    const pid_t escapee = std::stoi(buffer);
    EXPECT_NE(::getpgid(escapee), *pid);
    // The reaper left the group it made: the group's KILL reaches the child, not the reaper.
    EXPECT_NE(::getpgid(*pid), *pid);
    ::kill(-*pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(*pid, &status, 0), *pid);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
    EXPECT_FALSE(testing::process_running(escapee));
}

}  // namespace
}  // namespace caldrow
