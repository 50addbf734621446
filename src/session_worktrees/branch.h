#pragma once
// Cleaning up a session's branch once its worktree is gone.

#include "session_worktrees/registry.h"
#include "support/result.h"

namespace caldrow::session_worktrees {

inline constexpr std::string_view kBranchPrefix = "caldrow/";

// Deletes the session's branch when Caldrow made it and it is merged into its base (or `force`);
// a branch that no longer exists is no error.
Result<void> delete_session_branch(const SessionWorktree& worktree, bool force);

}  // namespace caldrow::session_worktrees
