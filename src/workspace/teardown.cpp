#include "workspace/teardown.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <sys/wait.h>
#include <thread>
#include <time.h>

namespace caldrow {
namespace {

std::atomic<WorkspaceStopper> forward_stopper{nullptr};
std::atomic<WorkspaceStopper> chat_stopper{nullptr};
std::atomic<WorkspaceStopper> terminal_closer{nullptr};
std::atomic<SessionWorktreeRemover> session_worktree_remover{nullptr};

void signal_group(pid_t pid, int signal) {
    if (pid > 0) (void)::kill(-pid, signal);
}

// Sleeps the whole interval even when a signal cuts the sleep short.
void sleep_fully(std::chrono::milliseconds interval) {
    timespec rest{0, static_cast<long>(interval.count()) * 1'000'000L};
    while (::nanosleep(&rest, &rest) != 0 && errno == EINTR) {
    }
}

}  // namespace

void install_forward_stopper(WorkspaceStopper stopper) { forward_stopper.store(stopper); }
void install_chat_stopper(WorkspaceStopper stopper) { chat_stopper.store(stopper); }
void install_terminal_closer(WorkspaceStopper stopper) { terminal_closer.store(stopper); }
void install_session_worktree_remover(SessionWorktreeRemover remover) { session_worktree_remover.store(remover); }

void stop_forwards(StateRegistry& state, const std::optional<std::string>& workspace_id) {
    if (auto stopper = forward_stopper.load()) stopper(state, workspace_id);
}

void stop_workspace_chats(StateRegistry& state, const std::optional<std::string>& workspace_id) {
    if (auto stopper = chat_stopper.load()) stopper(state, workspace_id);
}

void close_workspace_terminals(StateRegistry& state, const std::string& workspace_id) {
    if (auto closer = terminal_closer.load()) closer(state, workspace_id);
}

std::vector<std::string> remove_session_worktrees(StateRegistry& state, const std::string& workspace_id, bool discard) {
    if (auto remover = session_worktree_remover.load()) return remover(state, workspace_id, discard);
    return {};
}

void stop_child_gracefully(pid_t pid, std::optional<int>& exit_status, std::chrono::milliseconds timeout) {
    signal_group(pid, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (std::chrono::steady_clock::now() >= deadline) {
            signal_group(pid, SIGKILL);
            if (!exit_status) {
                (void)::kill(pid, SIGKILL);
                int status = 0;
                pid_t reaped;
                do {
                    reaped = ::waitpid(pid, &status, 0);
                } while (reaped < 0 && errno == EINTR);
                if (reaped == pid) exit_status = status;
            }
            return;
        }
        if (exit_status) break;
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            exit_status = status;
            break;
        }
        sleep_fully(std::chrono::milliseconds(25));
    }
    signal_group(pid, SIGKILL);
}

}  // namespace caldrow
