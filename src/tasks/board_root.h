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

// Whether pulled task records may be written into the board at `root`: the workspace's folder is
// on this machine (created here, chosen here, or the project sits at the same path). A folder
// that isn't here is never made on another machine's word; the records wait until the user
// points the workspace at its folder.
bool board_folder_confirmed(const std::string& root);

}  // namespace caldrow
