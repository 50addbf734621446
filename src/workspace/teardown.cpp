/*
 * Holds one function pointer per kind of teardown and passes each call on to the hook installed
 * for it. Every call loads its pointer once into a local, so the null check and the call use the
 * same value even while another thread installs a hook. Installing again replaces the earlier
 * hook.
 */
#include "workspace/teardown.h"

#include <atomic>

namespace caldrow {
namespace {

std::atomic<WorkspaceStopper> forward_stopper{nullptr};
std::atomic<WorkspaceStopper> chat_stopper{nullptr};
std::atomic<WorkspaceStopper> terminal_closer{nullptr};
std::atomic<SessionWorktreeRemover> session_worktree_remover{nullptr};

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

// The plain string becomes an optional that holds a value, so the closer never receives from here
// the none that means everything.
void close_workspace_terminals(StateRegistry& state, const std::string& workspace_id) {
    if (auto closer = terminal_closer.load()) closer(state, workspace_id);
}

std::vector<std::string> remove_session_worktrees(StateRegistry& state, const std::string& workspace_id, bool discard) {
    if (auto remover = session_worktree_remover.load()) return remover(state, workspace_id, discard);
    return {};
}

}  // namespace caldrow
