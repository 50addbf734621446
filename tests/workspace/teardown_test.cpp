#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "core/state.h"
#include "workspace/teardown.h"

namespace caldrow {
namespace {

using Clock = std::chrono::steady_clock;

// A child in a process group of its own that has set up its signals by the time this returns.
pid_t spawn_child(bool ignore_term, pid_t* grandchild = nullptr) {
    int ready[2];
    if (::pipe(ready) != 0) return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setpgid(0, 0);
        if (ignore_term) ::signal(SIGTERM, SIG_IGN);
        pid_t inner = ::fork();
        if (inner == 0) {
            ::signal(SIGTERM, SIG_IGN);
            for (;;) ::pause();
        }
        (void)!::write(ready[1], &inner, sizeof inner);
        for (;;) ::pause();
    }
    pid_t inner = 0;
    (void)!::read(ready[0], &inner, sizeof inner);
    ::close(ready[0]);
    ::close(ready[1]);
    if (grandchild) *grandchild = inner;
    return pid;
}

// Running, not merely a zombie waiting for whoever adopted it.
bool alive(pid_t pid) {
    if (::kill(pid, 0) != 0) return false;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    return close == std::string::npos || close + 2 >= line.size() || line[close + 2] != 'Z';
}

TEST(StopChildGracefully, KillsAChildThatIgnoresTermAtTheDeadline) {
    pid_t grandchild = 0;
    const pid_t pid = spawn_child(true, &grandchild);
    ASSERT_GT(pid, 0);
    std::optional<int> status;
    const auto start = Clock::now();
    stop_child_gracefully(pid, status, std::chrono::milliseconds(300));
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(300));
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFSIGNALED(*status));
    EXPECT_EQ(WTERMSIG(*status), SIGKILL);
    for (int i = 0; i < 200 && alive(grandchild); ++i) ::usleep(5000);
    EXPECT_FALSE(alive(grandchild));  // the whole group went
}

TEST(StopChildGracefully, ReapsAChildThatStopsAtOnceAndClearsItsGroup) {
    pid_t grandchild = 0;
    const pid_t pid = spawn_child(false, &grandchild);
    ASSERT_GT(pid, 0);
    std::optional<int> status;
    stop_child_gracefully(pid, status, std::chrono::seconds(30));
    ASSERT_TRUE(status);
    EXPECT_EQ(WTERMSIG(*status), SIGTERM);
    for (int i = 0; i < 200 && alive(grandchild); ++i) ::usleep(5000);
    EXPECT_FALSE(alive(grandchild));  // it ignored SIGTERM, but the closing SIGKILL reached it
}

std::optional<std::string> last_stopped;
void record_stop(StateRegistry&, const std::optional<std::string>& id) { last_stopped = id.value_or("<all>"); }

TEST(WorkspaceStoppers, RunWhatTheModulesInstalled) {
    StateRegistry state;
    stop_forwards(state, std::string("w"));  // nothing installed: nothing happens
    EXPECT_FALSE(last_stopped);
    install_chat_stopper(record_stop);
    stop_workspace_chats(state, std::nullopt);
    EXPECT_EQ(last_stopped, "<all>");
    install_terminal_closer(record_stop);
    close_workspace_terminals(state, "w");
    EXPECT_EQ(last_stopped, "w");
    install_chat_stopper(nullptr);
    install_terminal_closer(nullptr);
}

}  // namespace
}  // namespace caldrow
