#pragma once
// Where a workspace's task board lives, and whether it is shared through the project's git.

#include <filesystem>
#include <optional>
#include <string>

namespace caldrow {

struct Workspace;

// The trimmed localCwd when not blank, else the trimmed cwd when not blank, else none.
std::optional<std::string> board_root(const Workspace& workspace);

// Whether the board's .gitignore lets git see the task files ("!tasks/"); false for a root the
// board paths refuse.
bool board_shared_via_git(const std::string& root);

// Whether pulled task records may be written into the board of `workspace` at `root`: the folder
// was chosen on this machine (localCwd), or a board already exists there. A folder that came
// from another machine's record is never written into on that record's word alone.
bool board_folder_confirmed(const Workspace& workspace, const std::string& root);

}  // namespace caldrow
