/*
 * Checks how programs are found along PATH, how a child on a pseudo-terminal is polled, awaited
 * and killed, how a whole process group is ended, and what can be read about a running process.
 * The child tests share three helpers: start spawns on a terminal, read_until waits for the child
 * to say it is ready, and gone waits for its entry under /proc to vanish. Conditions are polled in
 * small steps under a generous limit, so a slow machine only takes longer.
 */
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>

#include "proc/child_process.h"
#include "proc/process_group.h"
#include "proc/process_info.h"
#include "proc/program_lookup.h"
#include "pty/pseudo_terminal.h"
#include "support/temp_home.h"

namespace caldrow {
namespace {

namespace fs = std::filesystem;

// Up to 3000 checks 10 ms apart, about 30 seconds. A zombie keeps its entry under /proc, so true
// means that the process has ended and has also been reaped.
bool gone(pid_t pid) {
    for (int i = 0; i < 3000; ++i) {
        if (!fs::exists("/proc/" + std::to_string(pid))) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

bool read_until(int fd, const std::string& text) {
    std::string seen;
    for (int i = 0; i < 3000 && seen.find(text) == std::string::npos; ++i) {
        struct pollfd p {fd, POLLIN, 0};
        if (poll(&p, 1, 10) <= 0) continue;
        char buffer[256];
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) return false;
        // Everything read so far is kept, so a text split over two reads is still found.
        seen.append(buffer, static_cast<std::size_t>(n));
    }
    return seen.find(text) != std::string::npos;
}

pid_t start(PseudoTerminal& pty, std::vector<std::string> argv) {
    PtyChildSpec spec;
    spec.program = argv.front();
    spec.executable = argv.front();
    // Moved last, because program and executable are copied from its first element above.
    spec.argv = std::move(argv);
    spec.env = {"PATH=/usr/bin:/bin"};
    spec.cwd = "/";
    auto pid = pty.spawn(spec);
    EXPECT_TRUE(pid) << pid.error().message;
    // A failed start is reported by the expectation and yields -1, which is no process.
    return pid.value_or(-1);
}

TEST(ProgramLookup, BareNamesComeFromPathOnly) {
    testing::TempDir dir;
    const fs::path start_dir = dir.path() / "repo";
    const fs::path bin = dir.path() / "bin";
    const fs::path blocked = dir.path() / "blocked";
    fs::create_directories(start_dir);
    fs::create_directories(bin);
    fs::create_directories(blocked / "tool");
    std::ofstream(start_dir / "tool") << "#!/bin/sh\n";
    fs::permissions(start_dir / "tool", fs::perms::owner_all);
    std::ofstream(bin / "tool") << "#!/bin/sh\n";
    fs::permissions(bin / "tool", fs::perms::owner_read);

    // Relative PATH entries ("" and ".") would name the start folder: skipped.
    const std::string path = ":.:" + blocked.string() + ":" + bin.string();
    // Each unusable candidate is listed with its reason in PATH order. The executable tool in the
    // start folder is not among them, as a bare name is never looked for there.
    EXPECT_EQ(resolve_program("tool", start_dir.string(), path).error().message,
              "Unable to spawn tool because: " + (blocked / "tool").string() + " exists but is a directory, " +
                  (bin / "tool").string() + " exists but is not executable, No viable candidates found in PATH " +
                  path);
    fs::permissions(bin / "tool", fs::perms::owner_all);
    EXPECT_EQ(resolve_program("tool", start_dir.string(), path), (bin / "tool").string());
    // A name with a slash is joined to the start folder as it stands, "./" included, and PATH is
    // not searched.
    EXPECT_EQ(resolve_program("./tool", start_dir.string(), path), start_dir.string() + "/./tool");
    EXPECT_EQ(resolve_program("tool", start_dir.string(), std::nullopt).error().message,
              "Unable to spawn tool because Unable to resolve the PATH");
    fs::permissions(start_dir / "tool", fs::perms::owner_read);
    // A full path that cannot be run has a sentence of its own, without a list of candidates.
    EXPECT_EQ(resolve_program((start_dir / "tool").string(), "/", path).error().message,
              "Unable to spawn " + (start_dir / "tool").string() + " because it is not executable");
}

TEST(ChildProcess, ExitCodesAndTheTerminalKill) {
    auto pty = PseudoTerminal::open(24, 80);
    ASSERT_TRUE(pty);
    ChildProcess exits(start(*pty, {"/bin/sh", "-c", "exit 5"}));
    std::optional<int> code;
    // An empty answer means that the child is still running; an error from the poll would end the
    // test instead.
    for (int i = 0; i < 3000 && !code; ++i) {
        auto polled = exits.try_wait();
        ASSERT_TRUE(polled);
        code = *polled;
        if (!code) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(code, 5);
    EXPECT_EQ(*exits.try_wait(), 5) << "a second poll answers the same code";

    // A child that ignores the hang-up is killed after the polls.
    auto pty2 = PseudoTerminal::open(24, 80);
    ASSERT_TRUE(pty2);
    auto stubborn = std::make_unique<ChildProcess>(
        start(*pty2, {"/bin/sh", "-c", "trap '' HUP; echo ready; while :; do sleep 1; done"}));
    const pid_t pid = stubborn->pid();
    // The script prints this after setting its trap, so the hang-up cannot arrive while it would
    // still be deadly.
    ASSERT_TRUE(read_until(pty2->fd(), "ready"));
    stubborn->kill();
    stubborn.reset();  // reaped in the background
    // The ChildProcess object no longer exists here, so the reaping this waits for cannot depend
    // on it.
    EXPECT_TRUE(gone(pid));

    EXPECT_EQ(exit_code_of(W_EXITCODE(3, 0)), 3);
    // A signal death is mapped the way shells do it: SIGKILL is 9, which gives 137.
    EXPECT_EQ(exit_code_of(W_EXITCODE(0, SIGKILL)), 128 + SIGKILL);
}

TEST(ChildProcess, WaitingForTheEndAnswersWhenItComes) {
    using std::chrono::milliseconds;
    auto pty = PseudoTerminal::open(24, 80);
    ASSERT_TRUE(pty);
    ChildProcess late(start(*pty, {"/bin/sh", "-c", "sleep 0.2; exit 7"}));
    const auto started = std::chrono::steady_clock::now();
    auto code = late.wait_for(std::chrono::minutes(1));
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, 7);
    // The child takes about 0.2 seconds and the limit is a minute, so anything near 30 seconds
    // means the end went unnoticed.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30)) << "waited out the limit";
    EXPECT_EQ(*late.wait_for(milliseconds(0)), 7) << "an ended child answers its code again";

    auto pty2 = PseudoTerminal::open(24, 80);
    ASSERT_TRUE(pty2);
    ChildProcess running(start(*pty2, {"/bin/sh", "-c", "echo ready; while :; do sleep 1; done"}));
    ASSERT_TRUE(read_until(pty2->fd(), "ready"));
    auto still = running.wait_for(milliseconds(100));
    ASSERT_TRUE(still);
    // The outer result is a success and the code inside is empty: running out of time is not an
    // error.
    EXPECT_FALSE(*still);
    // The script loops forever and would not end by itself.
    running.kill();
}

TEST(ProcessGroup, ReachesEveryMember) {
    auto pty = PseudoTerminal::open(24, 80);
    ASSERT_TRUE(pty);
    // The final wait keeps the shell alive, so the sleep remains its child and can be found
    // through it.
    ChildProcess leader(start(*pty, {"/bin/sh", "-c", "sleep 100 & echo $! > /dev/null; wait"}));
    std::optional<pid_t> member;
    ASSERT_TRUE([&] {
        for (int i = 0; i < 3000; ++i) {
            // The background sleep is the leader's only child.
            std::ifstream children("/proc/" + std::to_string(leader.pid()) + "/task/" + std::to_string(leader.pid()) +
                                   "/children");
            pid_t pid = 0;
            // Between fork and exec the new process still shows the shell's arguments, so a pid
            // alone is not enough to know that the sleep has started.
            if (children >> pid && process_args(pid) == "sleep 100") {
                member = pid;
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }());
    // The leader's pid serves as the group's number; the sleep is reached without being named.
    kill_process_group(leader.pid(), SIGKILL);
    EXPECT_TRUE(gone(*member));
}

TEST(ProcessInfo, ReadsThisProcess) {
    EXPECT_TRUE(process_args(getpid()).has_value());
    EXPECT_EQ(process_cwd(getpid()), fs::current_path().string());
    // Only a rough bound: a wrong unit or a wrong starting point would give a far larger number.
    EXPECT_LT(*process_elapsed_secs(getpid()), 3600u);
    EXPECT_EQ(process_args(-1), std::nullopt);
}

}  // namespace
}  // namespace caldrow
