#pragma once

namespace caldrow {

class Dispatcher;

// forward_rules_load, forward_rule_put, forward_rule_remove, forward_start, forward_stop,
// forward_list; also hands workspace deletion and shutdown their way to stop forwards.
void register_forward_commands(Dispatcher& dispatcher);

}  // namespace caldrow
