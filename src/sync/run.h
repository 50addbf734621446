#pragma once
// A sync run: check the account, load the state, run one pass, save, and tell the page which
// stores changed. Runs never overlap (one process-wide run lock).

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/result.h"
#include "sync/pass.h"

namespace caldrow {

struct AuthState;
class WorkspaceStore;
class HostStore;
struct ForwardState;
class Emitter;
class StateRegistry;

// Where one machine keeps what a run reads and writes. The program has one; tests make two.
struct SyncMachine {
    AuthState& auth;
    WorkspaceStore& workspaces;
    HostStore* hosts = nullptr;
    ForwardState* forwards = nullptr;
    Emitter& events;
    std::filesystem::path state_file;
    std::string device;
    std::vector<std::filesystem::path> key_roots;
    std::function<void()> wake;  // tells the live stream to look again
};

// The machine of this program, from its managed state.
SyncMachine program_machine(StateRegistry& state, Emitter& events);

Result<SyncSummary> run_sync(SyncMachine& machine);

void register_sync_commands(class Dispatcher& dispatcher);

}  // namespace caldrow
