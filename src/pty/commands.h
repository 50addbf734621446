#pragma once
// The terminal commands of the page.

namespace caldrow {

class Dispatcher;

void register_pty_commands(Dispatcher& dispatcher);

}  // namespace caldrow
