#pragma once

namespace caldrow {

class Dispatcher;

// project_run_command (synchronous): how the project in a folder is usually started.
void register_project_run_commands(Dispatcher& dispatcher);

}  // namespace caldrow
