#pragma once
// Merging pulled hosts, host groups and port-forward rules into the host store: newer local
// edits and deletions stand, a pulled host that points where a local one does merges with it,
// and anything that would become an ssh argument is checked first.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "hosts/store.h"
#include "sync/feed.h"
#include "sync/state.h"

namespace caldrow {

struct HostSyncSide;
struct HostPayload;

struct HostMergeContext {
    std::string device;
    bool full_pull = false;
    std::set<std::string> pending;
    std::unordered_map<std::string, RecordMeta> records;
    KeyDirectory keys;
};

struct RecordUpdate {
    std::string key;
    std::optional<RecordMeta> meta;
};

struct HostMergeResult {
    std::vector<RecordUpdate> updates;
    std::uint64_t applied = 0;
    bool hosts = false;
    bool groups = false;
    bool forwards = false;
};

// Longest group name taken from another machine.
inline constexpr std::size_t kMaxPulledGroupName = 128;

HostMergeResult merge_pulled_host_records(HostData& copy, const HostMergeContext& context,
                                          const std::map<std::string, RemoteRecord>& pulled);
void apply_pulled_host_records(SyncState& state, HostSyncSide& side, const std::map<std::string, RemoteRecord>& pulled);

bool same_target(const HostPayload& payload, const Host& host);
// Whether a pulled forward rule's kind and spec make a safe ssh forward argument.
bool pulled_forward_is_safe(const std::string& kind, const std::string& spec);

}  // namespace caldrow
