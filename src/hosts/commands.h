#pragma once

#include <string>

namespace caldrow {

class Dispatcher;
class StateRegistry;

// host_list, host_create, host_update, host_delete, host_reorder, host_groups_load,
// host_groups_save, host_confirm_target, host_copy_id_argv.
void register_host_commands(Dispatcher& dispatcher);

// A deleted host's forwards stop before it goes. The forward module owns the running forwards and
// stands above the hosts, so it installs the stopper when its commands are registered; until then
// no forward runs.
using HostForwardStopper = void (*)(StateRegistry& state, const std::string& host_id);
void install_host_forward_stopper(HostForwardStopper stopper);

}  // namespace caldrow
