#pragma once
// Session worktrees. Filled in by the session-worktrees module.

namespace caldrow::session_worktrees {

class Registry {};

}  // namespace caldrow::session_worktrees
