#pragma once
// Git worktrees as a whole: making a workspace's own worktree, removing one, and the status of
// one before it is deleted (what would be lost).

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "git/runner.h"
#include "git/worktree_info.h"
#include "git/worktree_notes.h"
#include "support/json.h"
#include "support/result.h"

namespace caldrow {

// A free folder next to the repository: "<parent>/<name>--<branch part>", then "-2", "-3" …
std::filesystem::path worktree_path_for_branch(const std::filesystem::path& root, const std::string& branch);

// A worktree just made, and the note that makes it the program's until a saved record names it:
// kept until then (git/worktree_notes.h).
struct MadeWorktree {
    WorktreeInfo info;
    WorktreeNote note;
};

// Checks out `branch` (made from HEAD when it doesn't exist) in a new worktree next to the
// repository that holds `folder`. Leaves nothing behind when it fails.
Result<MadeWorktree> add_workspace_worktree(const std::string& folder, const std::string& branch);

// Makes the worktree `making` describes (git worktree add, with -b for a new branch), noted
// first. Fails with the note's sentence, or with `git_failed` and git's words.
Result<WorktreeNote> add_noted_worktree(const WorktreeMaking& making, std::string_view git_failed);

// Removes the worktree folder through git (refused for uncommitted changes unless `force`),
// then prunes git's worktree list whatever happened.
Result<void> remove_git_worktree(const WorktreeInfo& info, bool force);

struct WorktreeStatusEntry {
    std::string path;
    std::string branch;
    bool exists = false;
    std::uint64_t changes = 0;
    std::vector<std::string> sample;
    std::uint64_t ignored = 0;
    std::vector<std::string> ignoredSample;
};

// Walks checked-out submodules up to `depth` levels, adding their filter drivers to `drivers`.
Result<void> check_submodule_depth(FilterDriverSet& drivers, const std::filesystem::path& folder, int depth);

// What deleting the worktree folder would lose: changes and ignored files, with samples.
Result<WorktreeStatusEntry> worktree_status_entry(const WorktreeInfo& info);
Json serialize_worktree_status_entry(const WorktreeStatusEntry& entry);

}  // namespace caldrow
