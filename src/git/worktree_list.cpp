/*
 * Asks git for a repository's worktrees, parses the NUL-ended listing into entries, and looks up
 * which folder has a given ref checked out.
 */
#include "git/worktree_list.h"

#include "git/runner.h"

namespace caldrow {

std::vector<GitWorktree> parse_git_worktrees(std::string_view porcelain_z) {
    std::vector<GitWorktree> worktrees;
    // The entry being read; an empty path stands for none (lines before any "worktree " line).
    GitWorktree current;
    const auto finish = [&] {
        if (!current.path.empty()) worktrees.push_back(std::move(current));
        // Starts from a fresh entry, so a detached worktree doesn't inherit the branch of the one
        // before it.
        current = GitWorktree{};
    };
    for (std::string_view line : split_nul_records(porcelain_z)) {
        if (line.empty()) {
            finish();
        } else if (line.starts_with("worktree ")) {
            finish();
            current.path = std::string(line.substr(9));
        } else if (!current.path.empty() && line.starts_with("branch ")) {
            current.branch = std::string(line.substr(7));
        }
    }
    // Keeps the last entry when no empty line closed it; after an empty line this adds nothing.
    finish();
    return worktrees;
}

Result<std::vector<GitWorktree>> list_git_worktrees(const std::string& folder) {
    auto listed = run_git_timed_bytes(folder, nullptr, {"worktree", "list", "--porcelain", "-z"});
    if (!listed) return std::unexpected(listed.error());
    return parse_git_worktrees(*listed);
}

std::optional<std::string> worktree_of_branch(const std::vector<GitWorktree>& worktrees, std::string_view branch_ref) {
    for (const auto& worktree : worktrees) {
        // An entry with no branch equals no ref, so detached worktrees are passed over.
        if (worktree.branch == branch_ref) return worktree.path;
    }
    return std::nullopt;
}

}  // namespace caldrow
