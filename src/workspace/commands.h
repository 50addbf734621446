#pragma once
// The workspace commands the dispatcher routes: the left-behind files, local files and the
// project's run command first, then the workspace groups below.

namespace caldrow {

class Dispatcher;

void register_workspace_commands(Dispatcher& dispatcher);

// One per group of commands, called by register_workspace_commands.
void register_workspace_edit_commands(Dispatcher& dispatcher);
void register_workspace_elsewhere_commands(Dispatcher& dispatcher);
void register_workspace_create_commands(Dispatcher& dispatcher);
void register_workspace_folder_commands(Dispatcher& dispatcher);
void register_workspace_delete_commands(Dispatcher& dispatcher);
void register_workspace_trash_commands(Dispatcher& dispatcher);
void register_workspace_restore_command(Dispatcher& dispatcher);

}  // namespace caldrow
