/*
 * Runs real child processes under a time limit and checks what comes back: the wait status, the
 * bytes of both outputs, errors at the start and errors while feeding input. Most children are
 * short shell scripts, so each test can set exit code, timing and descendants exactly. Elapsed
 * times are bounded from both sides where the point is how long the call waits. One test puts
 * run_child_capped through the same timeout as run_with_deadline.
 */
#include "proc/deadline.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "support/processes.h"
#include "support/temp_home.h"
#include "support/test_files.h"

namespace caldrow {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The empty fields leave folder, environment and input at their defaults.
ChildCommand shell(std::string script) { return ChildCommand{"sh", {"-c", std::move(script)}, {}, {}, {}, {}}; }

milliseconds since(Clock::time_point start) {
    return std::chrono::duration_cast<milliseconds>(Clock::now() - start);
}

TEST(RunWithDeadline, QuickExitWithItsStatus) {
    const auto start = Clock::now();
    auto result = run_with_deadline(ChildCommand{"true", {}, {}, {}, {}, {}}, 10);
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_TRUE(result->status);
    EXPECT_TRUE(result->exited_ok());
    EXPECT_EQ(result->stdout_bytes, "");
    EXPECT_EQ(result->stderr_bytes, "");
    EXPECT_LT(since(start), milliseconds(1000));

    auto failed = run_with_deadline(shell("echo out; echo err >&2; exit 3"), 10);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->exit_code(), 3);
    EXPECT_FALSE(failed->exited_ok());
    EXPECT_EQ(failed->stdout_bytes, "out\n");
    EXPECT_EQ(failed->stderr_bytes, "err\n");

    auto signalled = run_with_deadline(shell("kill -TERM $$"), 10);
    ASSERT_TRUE(signalled);
    // status holds the raw wait status, so the W macros apply to it. A child ended by a signal has
    // a status but no exit code.
    ASSERT_TRUE(signalled->status);
    EXPECT_TRUE(WIFSIGNALED(*signalled->status));
    EXPECT_EQ(WTERMSIG(*signalled->status), SIGTERM);
    EXPECT_EQ(signalled->exit_code(), std::nullopt);
}

TEST(RunWithDeadline, KillsTheChildAtTheDeadlineKeepingEarlierOutput) {
    const auto start = Clock::now();
    // exec makes the sleep take the shell's place, so the process to be killed is the child itself
    // and not a descendant.
    auto result = run_with_deadline(shell("echo before; echo warn >&2; exec sleep 30"), 1);
    const auto elapsed = since(start);
    ASSERT_TRUE(result);
    // An empty status is how a run that hit the deadline differs from one that ended by itself.
    EXPECT_EQ(result->status, std::nullopt);
    EXPECT_EQ(result->stdout_bytes, "before\n");
    EXPECT_EQ(result->stderr_bytes, "warn\n");
    EXPECT_GE(elapsed, milliseconds(1000));
    EXPECT_LT(elapsed, milliseconds(2000));
}

TEST(RunWithDeadline, AtTheDeadlineWhatTheChildStartedEndsWithIt) {
    // A hung git that waits on a child of its own, as git does on a hook, a filter or ssh.
    testing::TempDir dir;
    // Stands in for git: it starts a sleep, writes down the sleep's pid and waits, so that the pid
    // can be checked after the timeout.
    const auto git = dir.path() / "git";
    std::ofstream(git) << "#!/bin/sh\nsleep 600 &\necho $! > \"$CHILD_PID_FILE\"\nwait\n";
    ::chmod(git.c_str(), 0755);
    const auto pid_file = dir.path() / "child.pid";
    ChildCommand command{"git", {"status"}, {}, {}, {}, {}};
    command.env_extra = {{"PATH", dir.path().string() + ":/usr/bin:/bin"}, {"CHILD_PID_FILE", pid_file.string()}};

    const struct {
        const char* name;
        std::function<bool()> timed_out;
    } runs[] = {
        {"run_with_deadline",
         [&] {
             auto run = run_with_deadline(command, 1);
             return run && run->timed_out && !run->status;
         }},
        {"run_child_capped",
         [&] {
             auto run = run_child_capped(command, {}, milliseconds(1000), kStderrCap);
             return run && run->timed_out;
         }},
    };
    for (const auto& run : runs) {
        // Both runs use the same file; without this the second could pass on the pid left by the
        // first.
        std::filesystem::remove(pid_file);
        EXPECT_TRUE(run.timed_out()) << run.name;
        const pid_t child = std::atoi(testing::read_text(pid_file).c_str());
        // An empty file reads as 0, and kill with 0 would signal the test's own process group, so
        // nothing below may run without a real pid.
        ASSERT_GT(child, 1) << run.name;
        EXPECT_TRUE(testing::ends_within(child, milliseconds(2000))) << run.name << " left git's child running";
        // Reached with a live process only when the expectation above failed; it keeps the sleep
        // from staying behind for ten minutes.
        if (testing::process_running(child)) ::kill(child, SIGKILL);
    }
}

TEST(RunWithDeadline, DoesNotWaitLongForADescendantHoldingTheOutput) {
    // The shell exits at once but leaves a background sleep holding both pipes.
    const auto start = Clock::now();
    auto result = run_with_deadline(shell("echo hi; sleep 3 & exit 0"), 10);
    const auto elapsed = since(start);
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->exited_ok());
    EXPECT_EQ(result->stdout_bytes, "hi\n");
    // The lower bound shows that output is still awaited for a moment after the child ends, the
    // upper one that the call gives up before the three-second sleep closes the pipes.
    EXPECT_GE(elapsed, milliseconds(450));
    EXPECT_LT(elapsed, milliseconds(2500));
}

TEST(RunWithDeadline, CollectsMegabytesInOrder) {
    // Each stream is far larger than a pipe holds, so the child can finish only if its output is
    // drained while it runs.
    auto result = run_with_deadline(shell("seq 1 400000; seq 400000 -1 1 >&2"), 60);
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->exited_ok());
    std::string up, down;
    for (int i = 1; i <= 400000; ++i) up += std::to_string(i) + "\n";
    for (int i = 400000; i >= 1; --i) down += std::to_string(i) + "\n";
    // The numbers with their newlines come to 2688895 bytes.
    ASSERT_GT(up.size(), 2'000'000u);
    // Compared inside EXPECT_TRUE so that a failure does not print megabytes.
    EXPECT_TRUE(result->stdout_bytes == up);
    EXPECT_TRUE(result->stderr_bytes == down);
}

TEST(RunWithDeadline, InputIsTheNullDevice) {
    const auto start = Clock::now();
    // cat ends at once because the null device is at its end from the start; an inherited terminal
    // would keep it waiting.
    auto result = run_with_deadline(shell("cat; echo end; readlink /proc/self/fd/0"), 10);
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->exited_ok());
    EXPECT_EQ(result->stdout_bytes, "end\n/dev/null\n");
    EXPECT_LT(since(start), milliseconds(5000));
}

TEST(RunWithDeadline, InputThatADescendantHoldsButNeverReadsEndsWithTheChild) {
    // The shell hands its input to a background sleep that never reads, says the sleep's pid and
    // exits; a mebibyte is more than the pipe holds, so the writer would wait for the sleep.
    ChildCommand command = shell("exec 3<&0; sleep 600 <&3 3<&- >/dev/null 2>&1 & echo $!");
    // 1048576 bytes, against the 65536 a Linux pipe holds by default.
    command.input = std::string(1 << 20, 'x');
    auto result = run_with_deadline(command, 30);
    ASSERT_TRUE(result);
    const pid_t sleeper = std::atoi(result->stdout_bytes.c_str());
    // Guards the kill below: output that is not a number gives 0, which would name the test's own
    // process group.
    ASSERT_GT(sleeper, 1) << result->stdout_bytes;
    ::kill(sleeper, SIGKILL);
    EXPECT_TRUE(result->exited_ok());
    // The unfinished write is reported beside the result and does not turn the run into a failure.
    EXPECT_EQ(result->input_error, EPIPE);

    // Input the child takes whole is no error.
    ChildCommand counted = shell("wc -c");
    counted.input = std::string(1 << 20, 'x');
    auto whole = run_with_deadline(counted, 30);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->input_error, 0);
    EXPECT_EQ(std::atoi(whole->stdout_bytes.c_str()), 1 << 20);
}

TEST(RunWithDeadline, EnvironmentAndWorkingFolder) {
    testing::TempDir dir;
    setenv("CALDROW_TEST_INHERITED", "kept", 1);
    setenv("CALDROW_TEST_DROPPED", "gone?", 1);
    // The form ${NAME-unset} prints "unset" only for a variable that does not exist, so a variable
    // merely emptied would show up as a difference.
    ChildCommand command = shell(R"sh(echo "$CALDROW_TEST_INHERITED|${CALDROW_TEST_DROPPED-unset}|$EXTRA|$(pwd)")sh");
    command.cwd = dir.path();
    command.env_extra = {{"EXTRA", "x y"}};
    command.env_remove = {"CALDROW_TEST_DROPPED"};
    auto result = run_with_deadline(command, 10);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->stdout_bytes, "kept|unset|x y|" + dir.path().string() + "\n");

    // A replaced environment carries only what it names (the shell is found along its PATH).
    ChildCommand replaced = shell(R"(echo "${CALDROW_TEST_INHERITED-unset}|$ONLY")");
    // PATH has to be named here too, because nothing is inherited once env is given.
    replaced.env = std::map<std::string, std::string>{{"PATH", "/usr/bin:/bin"}, {"ONLY", "1"}};
    auto alone = run_with_deadline(replaced, 10);
    ASSERT_TRUE(alone);
    EXPECT_EQ(alone->stdout_bytes, "unset|1\n");
}

TEST(RunWithDeadline, StartErrorsAnswerTheSystemError) {
    const struct {
        std::string program;
        std::string sentence;
    } cases[] = {
        {"caldrow-no-such-program", "No such file or directory (os error 2)"},
        {"/nonexistent/tool", "No such file or directory (os error 2)"},
        {"", "No such file or directory (os error 2)"},
    };
    for (const auto& c : cases) {
        auto result = run_with_deadline(ChildCommand{c.program, {}, {}, {}, {}, {}}, 5);
        ASSERT_FALSE(result) << c.program;
        EXPECT_EQ(result.error().message, c.sentence);
    }

    testing::TempDir dir;
    const auto script = dir.path() / "not-executable";
    std::ofstream(script) << "#!/bin/sh\necho ran\n";
    ::chmod(script.c_str(), 0644);
    auto denied = run_with_deadline(ChildCommand{script.string(), {}, {}, {}, {}, {}}, 5);
    ASSERT_FALSE(denied);
    // The file is found but has no execute bit, which gives EACCES and not the "not found" of the
    // cases above.
    EXPECT_EQ(denied.error().os_error, EACCES);

    ChildCommand missing_folder = shell("true");
    missing_folder.cwd = dir.path() / "missing";
    auto no_folder = run_with_deadline(missing_folder, 5);
    ASSERT_FALSE(no_folder);
    // A missing working folder answers the same code as a missing program, although sh itself
    // exists.
    EXPECT_EQ(no_folder.error().os_error, ENOENT);
}

TEST(RunWithDeadline, ProgramNamesAreNeverLookedUpInTheWorkingFolder) {
    testing::TempDir dir;
    const auto tool = dir.path() / "caldrow-local-tool";
    std::ofstream(tool) << "#!/bin/sh\necho ran\n";
    ::chmod(tool.c_str(), 0755);

    ChildCommand command{"caldrow-local-tool", {}, dir.path(), {}, {}, {}};
    // Empty and relative PATH entries would mean the working folder.
    command.env = std::map<std::string, std::string>{{"PATH", ":.:/usr/bin:/bin"}};
    const auto previous = std::filesystem::current_path();
    // The test's own folder is changed as well as the child's, so a lookup relative to either
    // would find the tool. It is changed back before the assertions, since a failing one leaves
    // the test at once.
    std::filesystem::current_path(dir.path());
    auto result = run_with_deadline(command, 5);
    std::filesystem::current_path(previous);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().os_error, ENOENT);

    // Along an absolute PATH entry it is found.
    command.env = std::map<std::string, std::string>{{"PATH", "/usr/bin:/bin:" + dir.path().string()}};
    auto found = run_with_deadline(command, 5);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->stdout_bytes, "ran\n");
}

}  // namespace
}  // namespace caldrow
