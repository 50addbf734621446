#pragma once
// What the sync engine remembers between runs ("sync-state.json"): where it stands in the
// change feed, what it last exchanged per record, and the task records waiting for their board.
// The sync module loads and saves it; the task side of a pass reads and changes it in memory.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>

namespace caldrow {

// What was last pushed or applied for one record.
struct RecordMeta {
    std::uint64_t hash = 0;
    std::string updated_at;  // sync time format
    bool shared = false;
};

// A pulled task record kept until its board is on this machine.
struct Parked {
    bool deleted = false;
    std::optional<std::string> payload;
    std::optional<std::string> stamp;  // the record's clientUpdatedAt
    std::string since;                 // when it was first parked (sync time format)
};

struct SyncState {
    std::uint32_t version = 2;
    std::optional<std::string> account;
    std::int64_t cursor = 0;
    // Keyed by record key: collection, "/", record id.
    std::unordered_map<std::string, RecordMeta> records;
    std::map<std::string, Parked> tasks_parked;
    bool tasks_repull = false;
    // Board references: a workspace id, or "team:" and a team board id.
    std::set<std::string> tasks_refetch;
    bool hosts_ready = false;
};

}  // namespace caldrow
