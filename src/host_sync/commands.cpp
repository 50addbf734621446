/*
 * Registers the two commands that read and flip this machine's host sync switch, and installs the
 * maker of the host side. The switch is stored inverted, as sync.off, and both commands answer
 * with a status counted afresh from the store.
 */
#include "host_sync/commands.h"

#include "core/command.h"
#include "host_sync/side.h"
#include "hosts/store.h"
#include "sync/stream_wake.h"

namespace caldrow {
namespace {

Json host_sync_status_of(const HostStore& store) {
    std::uint64_t local = 0;
    const auto hosts = host_store_list(store);
    for (const auto& host : hosts) local += host.syncLocal ? 1 : 0;
    const bool off = host_store_snapshot(store).sync.off;
    // Local hosts are part of the same list, so the unsigned subtraction can't wrap: 5 hosts with
    // 2 local give synced 3.
    return Json{{"enabled", !off}, {"synced", hosts.size() - local}, {"local", local}};
}

Result<Json> host_sync_status(HostStore& store) { return host_sync_status_of(store); }

Result<Json> host_sync_set(HostStore& store, StateRegistry& state, Emitter& events, bool enabled) {
    auto saved = host_store_update(store, [&](HostData& data) -> Result<void> {
        data.sync.off = !enabled;
        return {};
    });
    // A failed save returns here, before the stream is woken or the event goes out.
    if (!saved) return std::unexpected(saved.error());
    wake_stream(state);
    Json status = host_sync_status_of(store);
    events.emit("host-sync-changed", status);
    return status;
}

}  // namespace

void register_host_sync_commands(Dispatcher& dispatcher) {
    sync_command(dispatcher, "host_sync_status", {}, host_sync_status);
    sync_command(dispatcher, "host_sync_set", {"enabled"}, host_sync_set);
    install_host_side_maker(make_host_sync_side);
}

}  // namespace caldrow
