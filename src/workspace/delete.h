#pragma once
// Deleting a workspace: out of the store (recording the deletion for sync), everything that runs
// for it stopped, its worktrees removed, its folder into the trash.

#include <optional>
#include <string>
#include <vector>

#include "support/json.h"
#include "support/result.h"

namespace caldrow {

class StateRegistry;
class WorkspaceStore;

inline constexpr std::size_t kMaxUnshared = 100;

struct DeleteOutcome {
    std::optional<std::string> worktreeKept;
    std::optional<std::string> worktreeError;
    std::vector<std::string> sessionWorktreesKept;
    bool trashed = false;
};

Json delete_outcome_json(const DeleteOutcome& outcome);

// Only the id check and the save of "workspaces.json" can fail it; the later steps report what
// they could not do in the outcome.
Result<DeleteOutcome> delete_workspace(StateRegistry& state, const std::string& id, bool discard_worktree_changes,
                                       bool everywhere);

}  // namespace caldrow
