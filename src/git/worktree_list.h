#pragma once
// The worktrees git knows of a repository, read from `git worktree list --porcelain -z`: the main
// worktree first, then the linked ones in git's order.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.h"

namespace caldrow {

struct GitWorktree {
    std::string path;
    // The full ref checked out there ("refs/heads/main"); none when detached or bare.
    std::optional<std::string> branch;
};

// The worktrees of porcelain -z output: each a run of NUL-ended attribute lines ended by an empty
// one. Attributes other than the folder and its branch are skipped; so is a record with no folder.
std::vector<GitWorktree> parse_git_worktrees(std::string_view porcelain_z);

// The worktrees of the repository `folder` belongs to (git's runner, under its deadline).
Result<std::vector<GitWorktree>> list_git_worktrees(const std::string& folder);

// The folder where `branch_ref` is checked out, if any.
std::optional<std::string> worktree_of_branch(const std::vector<GitWorktree>& worktrees, std::string_view branch_ref);

}  // namespace caldrow
