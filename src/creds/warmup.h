#pragma once

namespace caldrow {

class StateRegistry;

// Starts the thread that reads every saved host password once from the keyring and drops it.
void start_host_password_warmup(StateRegistry& state);

}  // namespace caldrow
