#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <string>

#include <gtest/gtest.h>

#include "proc/child_start.h"
#include "proc/tree_reaper.h"
#include "proc/unique_fd.h"
#include "support/processes.h"

namespace caldrow {
namespace {

using namespace std::chrono_literals;

struct Ran {
    int status = 0;
    std::string out;
};

// Runs `script` under the tree reaper with its output on a pipe, read to its end, and reaps it.
Result<Ran> run_whole_tree(const std::string& script, const std::string& argv0 = "sh") {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return fail_os(errno);
    UniqueFd read_end(out[0]), write_end(out[1]);
    ChildStart start;
    start.executable = "/bin/sh";
    start.argv = {argv0, "-c", script};
    start.env = {"PATH=/usr/bin:/bin"};
    start.cwd = "/tmp";
    start.streams = {kNullDevice, write_end.get(), kSameStream};
    start.whole_tree = true;
    auto pid = start_child(start);
    if (!pid) return std::unexpected(pid.error());
    write_end.reset();
    Ran ran;
    char buffer[256];
    ssize_t n;
    while ((n = ::read(read_end.get(), buffer, sizeof buffer)) > 0) ran.out.append(buffer, static_cast<std::size_t>(n));
    ::waitpid(*pid, &ran.status, 0);
    return ran;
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
    }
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
