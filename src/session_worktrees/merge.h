#pragma once
// Bringing a session branch into its base branch, and removing a session worktree.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace caldrow {
class Dispatcher;
}

namespace caldrow::session_worktrees {

struct MergeTarget {
    std::string folder;
    std::uint64_t changes = 0;
};

struct MergeCheck {
    std::optional<MergeTarget> target;
    std::optional<std::vector<std::string>> conflicts;
    std::optional<std::uint32_t> ahead;
    std::uint64_t dirty = 0;
    bool baseExists = false;
};

// The sentence refusing the merge, or none when it may go on.
std::optional<std::string> merge_blocker_message(const std::string& branch, const std::string& base,
                                                 const MergeCheck& check);

// `path` with the home folder, when it leads the path, written "~".
std::string shortened_path(const std::string& path, const std::string& home);

void register_merge_commands(Dispatcher& dispatcher);

}  // namespace caldrow::session_worktrees
