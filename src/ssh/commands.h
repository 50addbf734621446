#pragma once

namespace caldrow {

class Dispatcher;

// host_resolve_argv (the command line of an interactive ssh terminal for a saved host), the
// probe and test, keys, config import and known hosts, and the remote file commands.
void register_ssh_commands(Dispatcher& dispatcher);

}  // namespace caldrow
