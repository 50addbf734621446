/*
 * Runs one sync at a time from account check to saved state and page events. sync_now and other
 * callers enter through run_sync, which takes the process-wide lock, lets run_locked do the work
 * and wakes the stream afterwards. Within a run the order counts: the state is loaded for the
 * account, any hold is set before the pass is built, and the state is saved before the task side
 * finishes.
 */
#include "sync/run.h"

#include <mutex>
#include <set>

#include <nlohmann/json.hpp>

#include "auth/session.h"
#include "core/command.h"
#include "core/device_id.h"
#include "forward/forward_state.h"
#include "hosts/key_roots.h"
#include "hosts/store.h"
#include "sync/hold.h"
#include "sync/host_side.h"
#include "sync/stream_wake.h"
#include "sync/task_side.h"
#include "workspace/store.h"

namespace caldrow {
namespace {

std::mutex& run_lock() {
    static std::mutex lock;
    return lock;
}

// Being signed out is a successful result with ran left false and a message, not an error.
SyncSummary not_run(std::string message) {
    SyncSummary summary;
    summary.message = std::move(message);
    return summary;
}

Result<SyncSummary> run_locked(SyncMachine& machine) {
    remember_app_handle(machine.auth, machine.events);
    auto token = require_access_token(machine.auth);
    if (!token) return not_run(token.error().message);
    const auto account = account_key(machine.auth);
    if (!account) return not_run("not signed in");

    SyncState state = load_sync_state(machine.state_file, *account);
    // What this computer shares came from the previous account: ask before it goes to this one.
    if (state.replaced_account) hold_pushes(machine.state_file, *account);
    auto tasks = make_task_side(*account, machine.workspaces, machine.events);

    auto hosts = make_host_side(machine);

    // The pass borrows raw pointers; the owners tasks and hosts must outlive it.
    SyncPass pass{machine.auth, machine.device, state, machine.workspaces, hosts.get(), tasks.get()};
    pass.hold_pushes = pushes_held(machine.state_file, *account);
    auto summary = sync_pass(pass);
    // Leaving here skips the save, so the file keeps its old cursor and the next run starts from
    // there.
    if (!summary) return summary;

    // The sign-in may change while the pass runs; state of the earlier account is then not
    // written.
    if (account_key(machine.auth) == state.account) {
        save_sync_state(machine.state_file, state);
        if (tasks) tasks->finish();
    }
    if (hosts) hosts->finish(machine);
    if (summary->applied > 0) machine.events.emit("workspaces-changed", nullptr);
    // Runs the live stream starts answer no one: the page hears of a clock that is off this way.
    if (auto notice = summary->clock_notice()) machine.events.emit("sync-clock", Json{{"clockNotice", *notice}});
    return summary;
}

Result<Json> sync_now(StateRegistry& registry, Emitter& events) {
    SyncMachine machine = program_machine(registry, events);
    auto summary = run_sync(machine);
    if (!summary) return std::unexpected(summary.error());
    return summary->to_json();
}

}  // namespace

SyncMachine program_machine(StateRegistry& state, Emitter& events) {
    // The values follow the member order of SyncMachine. The wake function holds the registry by
    // reference, so the registry must outlive the machine.
    SyncMachine machine{state.get<AuthState>(), state.get<WorkspaceStore>(), state.try_get<HostStore>(),
                        state.try_get<ForwardState>(), events, sync_state_path(), device_id(), allowed_key_roots(),
                        [&state] { wake_stream(state); }};
    return machine;
}

Result<SyncSummary> run_sync(SyncMachine& machine) {
    Result<SyncSummary> result;
    {
        std::lock_guard lock(run_lock());
        result = run_locked(machine);
    }
    // Called after the lock is released, because the mutex is not recursive and a waker that led
    // back into run_sync on this thread would block. It also runs after a failed run.
    if (machine.wake) machine.wake();
    return result;
}

void register_sync_commands(Dispatcher& dispatcher) {
    async_command(dispatcher, "sync_now", {}, sync_now);
    register_sync_hold_commands(dispatcher);
}

}  // namespace caldrow
