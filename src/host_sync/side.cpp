/*
 * Carries host sync through one sync pass. Pulled records pile up in collect, apply merges them
 * into the store and empties the pile, push sends local changes, and finish reports what changed
 * through events. The three changed flags link the merge to finish.
 */
#include "host_sync/side.h"

#include <mutex>
#include <vector>

#include "core/events.h"
#include "forward/forward_state.h"
#include "host_sync/apply.h"
#include "host_sync/push.h"
#include "hosts/store.h"
#include "sync/run.h"

namespace caldrow {
namespace {

// Stops running forwards whose rule is gone from the store.
void stop_orphaned_forwards(HostStore& hosts, ForwardState& forwards) {
    std::set<std::string> rules;
    for (const auto& rule : host_store_snapshot(hosts).forwards) rules.insert(rule.id);
    std::vector<std::shared_ptr<ForwardChild>> orphans;
    {
        // Orphans are only listed under the lock and stopped after it is released, so stopping a
        // process doesn't hold up the table. The shared pointers keep each child alive until then.
        std::lock_guard lock(forwards.table->mutex);
        for (const auto& [id, running] : forwards.table->running) {
            if (!rules.contains(id)) orphans.push_back(running.child);
        }
    }
    for (const auto& child : orphans) stop_forward_process(*child);
}

}  // namespace

void HostSyncSide::collect(const RemoteRecord& record) {
    // A later record with the same key replaces the earlier one, so apply sees the last state
    // collected.
    pulled[record_key(record.collection, record.recordId)] = record;
}

void HostSyncSide::apply(SyncState& state) {
    apply_pulled_host_records(state, *this, pulled);
    pulled.clear();
}

void HostSyncSide::push(AuthState& auth, SyncState& state) { push_host_changes(auth, state, *this); }

void HostSyncSide::finish(SyncMachine& machine) {
    if (hosts_changed) machine.events.emit("hosts-changed", nullptr);
    if (groups_changed) machine.events.emit("host-groups-changed", nullptr);
    if (forwards_changed) {
        // Comes before the event, so listeners hear of the change once the orphans were told to
        // stop.
        if (machine.forwards) stop_orphaned_forwards(store, *machine.forwards);
        machine.events.emit("forwards-changed", nullptr);
    }
}

std::unique_ptr<SyncHostSide> make_host_sync_side(SyncMachine& machine) {
    if (!machine.hosts || host_store_snapshot(*machine.hosts).sync.off) return nullptr;
    return std::make_unique<HostSyncSide>(*machine.hosts, build_key_directory(machine.key_roots), machine.device);
}

}  // namespace caldrow
