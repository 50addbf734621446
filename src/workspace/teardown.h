#pragma once
// Stopping what runs for a workspace (its port forwards, agent chats and terminals) and removing
// the session worktrees made for it. Deleting a workspace and shutdown share these. The forward,
// chat, terminal and session-worktree modules own their tables and stand above the workspace, so
// each installs its hook here when it registers its commands; until a module has installed one
// there is nothing of its kind, and the call does nothing.

#include <optional>
#include <string>
#include <vector>

namespace caldrow {

class StateRegistry;

// `workspace_id` none means everything of that kind (shutdown); a given id never matches an
// entry that belongs to no workspace.
using WorkspaceStopper = void (*)(StateRegistry& state, const std::optional<std::string>& workspace_id);

void install_forward_stopper(WorkspaceStopper stopper);
void install_chat_stopper(WorkspaceStopper stopper);
void install_terminal_closer(WorkspaceStopper stopper);

// Removes the workspace's session worktrees (refusing folders with uncommitted changes unless
// `discard`) and forgets them; answers the folders that had to be kept.
using SessionWorktreeRemover = std::vector<std::string> (*)(StateRegistry& state, const std::string& workspace_id,
                                                            bool discard);
void install_session_worktree_remover(SessionWorktreeRemover remover);
std::vector<std::string> remove_session_worktrees(StateRegistry& state, const std::string& workspace_id, bool discard);

// Asks every matching forward's ssh child to terminate; the forwards leave their table when their
// watcher sees the child end.
void stop_forwards(StateRegistry& state, const std::optional<std::string>& workspace_id);
// Takes the matching chats out of their table and stops them together (600 ms).
void stop_workspace_chats(StateRegistry& state, const std::optional<std::string>& workspace_id);
// Takes the workspace's terminals out of their table, kills their children and closes them.
void close_workspace_terminals(StateRegistry& state, const std::string& workspace_id);

}  // namespace caldrow
