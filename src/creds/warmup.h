#pragma once

namespace caldrow {

class StateRegistry;

// Starts the thread that reads every saved host password once from the keyring and drops it.
// Filled in by the credentials module.
void start_host_password_warmup(StateRegistry& state);

}  // namespace caldrow
