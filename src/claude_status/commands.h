#pragma once
// claude_auth_status, claude_status_read and claude_status_read_all (the poll of many workspaces).

namespace caldrow {

class Dispatcher;

void register_claude_status_commands(Dispatcher& dispatcher);

}  // namespace caldrow
