#pragma once
// Where a git worktree is: the repository it belongs to, its folder and its branch. Workspaces
// and session worktrees store it; the git side makes, checks and removes what it names.

#include <optional>
#include <string>

#include "support/json.h"

namespace caldrow {

struct WorktreeInfo {
    std::string repo;
    std::string path;
    std::string branch;

    // All three keys required (see support/json_read.h).
    static std::optional<std::string> read(const Json& value, WorktreeInfo& out);
};

// {"repo", "path", "branch"}, or null for none.
Json worktree_info_json(const std::optional<WorktreeInfo>& worktree);

}  // namespace caldrow
