#pragma once
// Pushing the hosts, host groups and port-forward rules that changed or were deleted here.

#include <optional>
#include <string>
#include <vector>

#include "sync/feed.h"
#include "sync/state.h"

namespace caldrow {

struct AuthState;
struct HostData;
struct HostSyncSide;

struct HostChange {
    PushChange change;
    std::string key;
    std::optional<RecordMeta> meta;  // none: forget the key once accepted
};

struct CollectedHostChanges {
    std::vector<HostChange> changes;
    bool repull = false;  // a synced record vanished without a note: pull everything again
};

CollectedHostChanges collect_host_changes(const HostData& data, SyncState& state, const KeyDirectory& keys);
// Drops the deletion notes whose record key left the state's records.
void prune_tombstones(std::map<std::string, std::int64_t>& notes, std::string_view collection, const SyncState& state);

inline constexpr std::size_t kHostBatchSize = 200;

void push_host_changes(AuthState& auth, SyncState& state, HostSyncSide& side);

}  // namespace caldrow
