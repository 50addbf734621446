#pragma once
// Making a session worktree: a new "caldrow/<slug>" branch and a worktree for it next to the
// workspace's repository, recorded in the registry, with the chosen untracked files copied in.

#include <string>
#include <string_view>

namespace caldrow {
class Dispatcher;
}

namespace caldrow::session_worktrees {

// At most 40 characters of "a"-"z", "0"-"9" and "-" from a title (accents folded).
std::string branch_slug(std::string_view title);

void register_create_commands(Dispatcher& dispatcher);

}  // namespace caldrow::session_worktrees
