/*
 * Deletes a session's git branch, unless that would lose commits its base lacks. The checks run in
 * order: the name prefix, the branch's existence, then either a forced delete or an ancestry test,
 * a checkout test and a delete tied to the tested commit. Each refusal is a full sentence that
 * names the branch.
 */
#include "session_worktrees/branch.h"

#include <fmt/core.h>

#include "git/runner.h"
#include "git/worktree_list.h"
#include "support/text.h"

namespace caldrow::session_worktrees {

Result<void> delete_session_branch(const SessionWorktree& worktree, bool force) {
    if (!worktree.branch.starts_with(kBranchPrefix)) {
        return fail(fmt::format("{} wasn't made by Caldrow — kept.", worktree.branch));
    }
    const std::string branch_ref = "refs/heads/" + worktree.branch;
    const std::string base_ref = "refs/heads/" + worktree.base;
    auto tip = run_git_timed(worktree.repo, nullptr, {"rev-parse", "--verify", "--quiet", branch_ref});
    // A lookup that finds no branch counts as done, so a second call succeeds too.
    if (!tip) return {};
    if (force) {
        if (auto deleted = run_git(worktree.repo, {"branch", "-D", "--", worktree.branch}); !deleted) {
            return fail(fmt::format("Couldn't delete {}: {}", worktree.branch, deleted.error().message));
        }
        return {};
    }
    // The commit checked as merged is the one deleted: a branch that gained commits since is kept.
    const std::string tip_id(trim_unicode(*tip));
    // The answer is the exit status. A base that no longer exists fails the test as well, so the
    // branch is kept.
    const bool merged =
        run_git_timed(worktree.repo, nullptr, {"merge-base", "--is-ancestor", tip_id, base_ref}).has_value();
    if (!merged) {
        return fail(fmt::format("{} has commits {} doesn't — the branch was kept.", worktree.branch, worktree.base));
    }
    // Unlike "git branch -d", update-ref doesn't mind a branch being checked out, so that has to
    // be ruled out here.
    auto worktrees = list_git_worktrees(worktree.repo);
    if (!worktrees) return fail(fmt::format("Couldn't delete {}: {}", worktree.branch, worktrees.error().message));
    if (worktree_of_branch(*worktrees, branch_ref)) {
        return fail(fmt::format("Couldn't delete {}: it is checked out in a worktree", worktree.branch));
    }
    // With tip_id as the expected old value, git refuses the delete if the ref has moved.
    if (auto deleted = run_git(worktree.repo, {"update-ref", "-d", branch_ref, tip_id}); !deleted) {
        return fail(fmt::format("Couldn't delete {}: {}", worktree.branch, deleted.error().message));
    }
    return {};
}

}  // namespace caldrow::session_worktrees
