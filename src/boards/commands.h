#pragma once
// Team boards: a workspace's task board shared with other people through the account service.

#include <optional>
#include <string>

#include "support/result.h"
#include "workspace/record.h"

namespace caldrow {

class Dispatcher;
class WorkspaceStore;

// Links the workspace to the board (or unlinks it with none) and writes "workspaces.json".
Result<Workspace> set_workspace_team_board(WorkspaceStore& store, const std::string& workspace_id,
                                           const std::optional<std::string>& board_id);
// Unlinks every workspace linked to the board; failures are passed over.
void detach_board_everywhere(WorkspaceStore& store, const std::string& board_id);

void register_board_commands(Dispatcher& dispatcher);

}  // namespace caldrow
