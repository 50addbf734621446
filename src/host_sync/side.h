#pragma once
// The host side of a sync pass: present only while host sync is on on this machine.

#include <map>
#include <memory>
#include <set>
#include <string>

#include "sync/feed.h"
#include "sync/host_side.h"

namespace caldrow {

class HostStore;

struct HostSyncSide final : SyncHostSide {
    HostSyncSide(HostStore& store, KeyDirectory keys, std::string device)
        : store(store), keys(std::move(keys)), device(std::move(device)) {}

    HostStore& store;
    KeyDirectory keys;
    std::string device;

    std::set<std::string> pending;      // host changes not yet accepted by the service
    std::map<std::string, RemoteRecord> pulled;  // by record key, until the next apply
    bool hosts_changed = false;
    bool groups_changed = false;
    bool forwards_changed = false;

    void collect(const RemoteRecord& record) override;
    void apply(SyncState& state) override;
    void push(AuthState& auth, SyncState& state) override;
    void finish(SyncMachine& machine) override;
};

// The side of the machine's host store; none without one or while host sync is off.
std::unique_ptr<SyncHostSide> make_host_sync_side(SyncMachine& machine);

}  // namespace caldrow
