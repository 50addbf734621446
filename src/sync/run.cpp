#include "sync/run.h"

#include <mutex>
#include <set>

#include <nlohmann/json.hpp>

#include "auth/session.h"
#include "forward/forward_state.h"
#include "host_sync/side.h"
#include "hosts/store.h"
#include "core/command.h"
#include "core/device_id.h"
#include "ssh/key_roots.h"
#include "sync/hold.h"
#include "sync/task_side.h"
#include "sync_stream/notify.h"
#include "workspace/store.h"

namespace caldrow {
namespace {

std::mutex& run_lock() {
    static std::mutex lock;
    return lock;
}

SyncSummary not_run(std::string message) {
    SyncSummary summary;
    summary.message = std::move(message);
    return summary;
}

// Stops running forwards whose rule is gone from the store.
void stop_orphaned_forwards(HostStore& hosts, ForwardState& forwards) {
    std::set<std::string> rules;
    for (const auto& rule : host_store_snapshot(hosts).forwards) rules.insert(rule.id);
    std::vector<std::shared_ptr<ForwardChild>> orphans;
    {
        std::lock_guard lock(forwards.table->mutex);
        for (const auto& [id, running] : forwards.table->running) {
            if (!rules.contains(id)) orphans.push_back(running.child);
        }
    }
    for (const auto& child : orphans) stop_forward_process(*child);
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
    auto tasks = make_boards_task_side(*account, machine.workspaces, machine.events);

    std::optional<HostSyncSide> hosts;
    if (machine.hosts && !host_store_snapshot(*machine.hosts).sync.off) {
        hosts.emplace(HostSyncSide{*machine.hosts, build_key_directory(machine.key_roots), machine.device});
    }

    SyncPass pass{machine.auth, machine.device, state, machine.workspaces, hosts ? &*hosts : nullptr, tasks.get()};
    pass.hold_pushes = pushes_held(machine.state_file, *account);
    auto summary = sync_pass(pass);
    if (!summary) return summary;

    if (account_key(machine.auth) == state.account) {
        save_sync_state(machine.state_file, state);
        if (tasks) tasks->finish();
    }
    if (hosts) {
        if (hosts->hosts_changed) machine.events.emit("hosts-changed", nullptr);
        if (hosts->groups_changed) machine.events.emit("host-groups-changed", nullptr);
        if (hosts->forwards_changed) {
            if (machine.forwards) stop_orphaned_forwards(*machine.hosts, *machine.forwards);
            machine.events.emit("forwards-changed", nullptr);
        }
    }
    if (summary->applied > 0) machine.events.emit("workspaces-changed", nullptr);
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
    SyncMachine machine{state.get<AuthState>(), state.get<WorkspaceStore>(), state.try_get<HostStore>(),
                        state.try_get<ForwardState>(), events, sync_state_path(), device_id(), allowed_key_roots(),
                        [&state] { notify_stream(state, StreamMsg::wake()); }};
    return machine;
}

Result<SyncSummary> run_sync(SyncMachine& machine) {
    Result<SyncSummary> result;
    {
        std::lock_guard lock(run_lock());
        result = run_locked(machine);
    }
    if (machine.wake) machine.wake();
    return result;
}

void register_sync_commands(Dispatcher& dispatcher) {
    async_command(dispatcher, "sync_now", {}, sync_now);
    register_sync_hold_commands(dispatcher);
}

}  // namespace caldrow
