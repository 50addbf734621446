#pragma once
// "sync-state.json": where this machine stands in the change feed and what it last exchanged
// for every record, for one account at a time. A missing, damaged or foreign file is an empty
// state, never an error.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>

#include "support/json.h"

namespace caldrow {

// What was last pushed or applied for one record.
struct RecordMeta {
    std::uint64_t hash = 0;
    std::string updated_at;  // sync time format
    bool shared = false;

    bool operator==(const RecordMeta&) const = default;
};

// A pulled task record kept until its board is on this machine.
struct Parked {
    bool deleted = false;
    std::optional<std::string> payload;
    std::optional<std::string> stamp;  // the record's clientUpdatedAt
    std::string since;                 // when it was first parked (sync time format)

    bool operator==(const Parked&) const = default;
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

    // Not kept in the file: the other account whose state the load threw away.
    std::optional<std::string> replaced_account;
};

inline constexpr int kSyncStateVersion = 2;

// "sync-state.json" in the data folder.
std::filesystem::path sync_state_path();

// Reads the state for `account` (an empty one when the file is missing, damaged or another
// account's).
SyncState load_sync_state(const std::string& account);
SyncState load_sync_state(const std::filesystem::path& file, const std::string& account);
// Writes the state (mode 0600); failures are ignored.
void save_sync_state(const SyncState& state);
void save_sync_state(const std::filesystem::path& file, const SyncState& state);

// The file's text, and its reader (none for a file that must be ignored).
std::string sync_state_text(const SyncState& state);
std::optional<SyncState> parse_sync_state(std::string_view text);

}  // namespace caldrow
