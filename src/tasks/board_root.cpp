/*
 * Picks a workspace's board folder and answers two yes-or-no questions about it through the checks
 * in task_board_paths.
 */
#include "tasks/board_root.h"

#include "support/text.h"
#include "tasks/board_files.h"
#include "workspace/record.h"

namespace caldrow {

std::optional<std::string> board_root(const Workspace& workspace) {
    for (const auto* folder : {&workspace.localCwd, &workspace.cwd}) {
        if (!*folder) continue;
        // A folder of blanks counts as unset, so the search moves on to cwd.
        const std::string_view trimmed = trim_unicode(**folder);
        if (!trimmed.empty()) return std::string(trimmed);
    }
    return std::nullopt;
}

bool board_shared_via_git(const std::string& root) {
    auto paths = task_board_paths(root);
    return paths && gitignore_shares_tasks(paths->board);
}

bool board_folder_confirmed(const std::string& root) { return task_board_paths(root).has_value(); }

}  // namespace caldrow
