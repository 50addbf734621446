#include "session_worktrees/branch.h"

#include <fmt/core.h>

#include "git/runner.h"

namespace caldrow::session_worktrees {

Result<void> delete_session_branch(const SessionWorktree& worktree, bool force) {
    if (!worktree.branch.starts_with(kBranchPrefix)) {
        return fail(fmt::format("{} wasn't made by Caldrow — kept.", worktree.branch));
    }
    const std::string branch_ref = "refs/heads/" + worktree.branch;
    const std::string base_ref = "refs/heads/" + worktree.base;
    if (!run_git_timed(worktree.repo, nullptr, {"rev-parse", "--verify", "--quiet", branch_ref})) return {};
    const bool merged =
        run_git_timed(worktree.repo, nullptr, {"merge-base", "--is-ancestor", branch_ref, base_ref}).has_value();
    if (!merged && !force) {
        return fail(fmt::format("{} has commits {} doesn't — the branch was kept.", worktree.branch, worktree.base));
    }
    if (auto deleted = run_git(worktree.repo, {"branch", "-D", "--", worktree.branch}); !deleted) {
        return fail(fmt::format("Couldn't delete {}: {}", worktree.branch, deleted.error().message));
    }
    return {};
}

}  // namespace caldrow::session_worktrees
