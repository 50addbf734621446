/*
 * Registers the workspace commands by handing one dispatcher to each group's own register function
 * in turn. A group's commands can be routed only once its call stands here, and the dispatcher is
 * borrowed, not owned.
 */
#include "workspace/commands.h"

#include "workspace/left_behind.h"
#include "workspace/local_files.h"
#include "workspace/run_command.h"

namespace caldrow {

void register_workspace_commands(Dispatcher& dispatcher) {
    register_left_behind_commands(dispatcher);
    register_local_file_commands(dispatcher);
    register_project_run_commands(dispatcher);
    register_workspace_edit_commands(dispatcher);
    register_workspace_elsewhere_commands(dispatcher);
    register_workspace_create_commands(dispatcher);
    register_workspace_folder_commands(dispatcher);
    register_workspace_delete_commands(dispatcher);
    register_workspace_trash_commands(dispatcher);
}

}  // namespace caldrow
