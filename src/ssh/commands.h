#pragma once

namespace caldrow {

class Dispatcher;

// host_resolve_argv: the command line of an interactive ssh terminal for a saved host.
void register_ssh_commands(Dispatcher& dispatcher);

}  // namespace caldrow
