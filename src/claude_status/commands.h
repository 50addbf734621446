#pragma once
// claude_auth_status and claude_status_read.

namespace caldrow {

class Dispatcher;

void register_claude_status_commands(Dispatcher& dispatcher);

}  // namespace caldrow
