#pragma once
// What start-up builds before the window exists: the managed state objects, in their fixed
// order (loading the stores from their files), and the command table.

namespace caldrow {

class StateRegistry;
class Dispatcher;

// Creates and registers the thirteen managed state objects in order.
void manage_states(StateRegistry& state);

// Registers every command of every module with the dispatcher.
void register_commands(Dispatcher& dispatcher);

}  // namespace caldrow
