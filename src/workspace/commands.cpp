#include "workspace/commands.h"

namespace caldrow {

void register_workspace_commands(Dispatcher& dispatcher) {
    register_workspace_edit_commands(dispatcher);
    register_workspace_elsewhere_commands(dispatcher);
    register_workspace_create_commands(dispatcher);
    register_workspace_folder_commands(dispatcher);
    register_workspace_delete_commands(dispatcher);
    register_workspace_trash_commands(dispatcher);
}

}  // namespace caldrow
