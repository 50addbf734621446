#pragma once
// The hosts' part of a sync pass, behind one seam as the task boards' is (sync/task_side.h): the
// host-sync module keeps the pulled "hosts", "hostGroups" and "portForwards" records, applies
// them to the host store, pushes the store's changes and, after the run, tells the page.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace caldrow {

struct AuthState;
struct RemoteRecord;
struct SyncMachine;
struct SyncState;

class SyncHostSide {
public:
    virtual ~SyncHostSide() = default;

    bool full_pull = false;             // the pull re-reads the whole feed for the hosts
    std::int32_t pushed = 0;
    std::uint64_t applied = 0;
    std::optional<std::string> error;   // the last push failure

    // Keeps one pulled record until the next apply; a later one of the same key replaces it.
    virtual void collect(const RemoteRecord& record) = 0;
    // Applies what was collected to the host store.
    virtual void apply(SyncState& state) = 0;
    // Pushes the host store's changes.
    virtual void push(AuthState& auth, SyncState& state) = 0;
    // After the run: the page hears which host stores changed, and forwards whose rule is gone stop.
    virtual void finish(SyncMachine& machine) = 0;
};

// Host sync stands above the sync engine, so it installs the maker of its side when its commands
// are registered. A maker answers none while host sync is off on this machine; without one a run
// has no host side.
using HostSideMaker = std::unique_ptr<SyncHostSide> (*)(SyncMachine& machine);
void install_host_side_maker(HostSideMaker maker);

std::unique_ptr<SyncHostSide> make_host_side(SyncMachine& machine);

}  // namespace caldrow
