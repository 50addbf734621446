/*
 * Declares the hook that adds the update commands to a dispatcher.
 */
#pragma once

namespace caldrow {

class Dispatcher;

void register_update_commands(Dispatcher& dispatcher);

}  // namespace caldrow
