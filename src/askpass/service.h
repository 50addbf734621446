#pragma once

namespace caldrow {

class StateRegistry;

// Writes the askpass script when its text changed and starts the askpass socket service.
// Filled in by the credentials module; until then the terminals' ssh asks in the terminal.
void start_askpass_service(StateRegistry& state);

}  // namespace caldrow
