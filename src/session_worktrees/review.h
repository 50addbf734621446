#pragma once
// What a session worktree holds: how far its branch is ahead of its base, what is uncommitted,
// and the size of the whole change; read again and again to list finished work.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "session_worktrees/registry.h"
#include "support/json.h"

namespace caldrow::session_worktrees {

struct WorktreeReview {
    std::string id;
    bool exists = false;
    std::uint64_t dirty = 0;
    std::vector<std::string> dirtySample;
    std::optional<std::uint32_t> ahead, behind;
    bool baseExists = false;
    std::uint64_t files = 0, insertions = 0, deletions = 0;
    std::optional<std::int64_t> lastCommitAt;
    std::optional<std::string> error;
};

struct NumstatTotals {
    std::uint64_t files = 0, insertions = 0, deletions = 0;
};

WorktreeReview ahead_behind_review(const SessionWorktree& worktree);
Json worktree_review_json(const WorktreeReview& review);
NumstatTotals sum_numstat(std::string_view text);

void register_review_commands(Dispatcher& dispatcher);

}  // namespace caldrow::session_worktrees
