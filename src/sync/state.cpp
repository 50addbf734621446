/*
 * Reads and writes the sync state as JSON and ties it to one account. parse_sync_state is all or
 * nothing: one malformed member rejects the whole text, and load_sync_state then starts from an
 * empty state. Loading also settles the version and the account before anyone sees the result.
 * sync_state_text leaves out flags that are off, which works because the parser gives absent
 * members their defaults.
 */
#include "sync/state.h"

#include <system_error>

#include <nlohmann/json.hpp>

#include "core/atomic_write.h"
#include "core/data_dir.h"
#include "core/data_file.h"
#include "support/json_read.h"
#include "support/strict_json.h"

namespace caldrow {
namespace {

// Every member of the file must have its own type; null only where the format allows it.
template <class T>
bool take(const Json& object, std::string_view key, T& out) {
    // An absent member keeps the value already in out and counts as success. read_value answers
    // true-like on failure, hence the negation.
    auto it = object.find(key);
    if (it == object.end()) return true;
    return !read_value(*it, out);
}

std::optional<RecordMeta> read_meta(const Json& value) {
    RecordMeta meta;
    if (FieldReader::object_or_array(value, "struct RecordMeta", 3)
            .required("hash", meta.hash)
            .required("updated_at", meta.updated_at)
            .optional("shared", meta.shared)
            .reason())
        return std::nullopt;
    return meta;
}

// Absent and null both leave out untouched and succeed; any other type than text fails.
bool read_optional_text(const Json& object, std::string_view key, std::optional<std::string>& out) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return true;
    if (!it->is_string()) return false;
    out = it->get<std::string>();
    return true;
}

std::optional<Parked> read_parked(const Json& value) {
    Parked parked;
    // These two must be present, and take alone would let them be missing.
    if (!value.is_object() || !value.contains("deleted") || !value.contains("since")) return std::nullopt;
    if (!take(value, "deleted", parked.deleted) || !take(value, "since", parked.since) ||
        !read_optional_text(value, "payload", parked.payload) || !read_optional_text(value, "stamp", parked.stamp)) {
        return std::nullopt;
    }
    return parked;
}

Json optional_text(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

}  // namespace

std::filesystem::path sync_state_path() { return app_data_dir() / "sync-state.json"; }

std::optional<SyncState> parse_sync_state(std::string_view text) {
    auto parsed = parse_strict(text);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const Json& root = *parsed;
    SyncState state;
    // Replaces the default of 2, so a file that names no version counts as older than the current
    // one and gets its cursor reset on load.
    state.version = 0;
    if (!take(root, "version", state.version) || !read_optional_text(root, "account", state.account) ||
        !take(root, "cursor", state.cursor) || !take(root, "tasks_repull", state.tasks_repull) ||
        !take(root, "hosts_ready", state.hosts_ready)) {
        return std::nullopt;
    }
    if (auto it = root.find("records"); it != root.end()) {
        if (!it->is_object()) return std::nullopt;
        for (const auto& [key, value] : it->items()) {
            auto meta = read_meta(value);
            // Skipping just the bad entry would leave a state that looks complete but has lost a
            // record's last exchange.
            if (!meta) return std::nullopt;
            state.records[key] = std::move(*meta);
        }
    }
    if (auto it = root.find("tasks_parked"); it != root.end()) {
        if (!it->is_object()) return std::nullopt;
        for (const auto& [key, value] : it->items()) {
            auto parked = read_parked(value);
            if (!parked) return std::nullopt;
            state.tasks_parked[key] = std::move(*parked);
        }
    }
    // Null is accepted here, unlike for records and tasks_parked, where it fails the object check.
    if (auto it = root.find("tasks_refetch"); it != root.end() && !it->is_null()) {
        if (!it->is_array()) return std::nullopt;
        for (const auto& item : *it) {
            if (!item.is_string()) return std::nullopt;
            state.tasks_refetch.insert(item.get<std::string>());
        }
    }
    return state;
}

SyncState load_sync_state(const std::filesystem::path& file, const std::string& account) {
    SyncState empty;
    empty.account = account;
    auto text = read_remade_data_file(file);
    if (!text) return empty;
    auto state = parse_sync_state(*text);
    if (!state) return empty;
    // An older file goes back to the start of the feed but keeps its records. Version 1 with
    // cursor 500 becomes version 2 with cursor 0.
    if (state->version < kSyncStateVersion) state->cursor = 0;
    // The version is never lowered: a file at 3 stays at 3 and keeps its cursor.
    state->version = std::max<std::uint32_t>(state->version, kSyncStateVersion);
    // A state without an account is adopted by the one asking, with its records and cursor.
    if (!state->account) {
        state->account = account;
    } else if (*state->account != account) {
        // Nothing of the other account's state is passed on except its name, which run_locked uses
        // to hold the pushes.
        empty.replaced_account = state->account;
        return empty;
    }
    return std::move(*state);
}

SyncState load_sync_state(const std::string& account) { return load_sync_state(sync_state_path(), account); }

std::string sync_state_text(const SyncState& state) {
    Json records = Json::object();
    for (const auto& [key, meta] : state.records) {
        Json entry = {{"hash", meta.hash}, {"updated_at", meta.updated_at}};
        // Written only when true; read_meta takes a missing flag as false.
        if (meta.shared) entry["shared"] = true;
        records[key] = std::move(entry);
    }
    Json parked = Json::object();
    for (const auto& [key, p] : state.tasks_parked) {
        // The keys "deleted" and "since" are written even when false or empty, because read_parked
        // refuses an entry without them.
        parked[key] = {{"deleted", p.deleted},
                       {"payload", optional_text(p.payload)},
                       {"stamp", optional_text(p.stamp)},
                       {"since", p.since}};
    }
    Json root = {{"version", state.version},
                 {"account", optional_text(state.account)},
                 {"cursor", state.cursor},
                 {"records", std::move(records)},
                 {"tasks_parked", std::move(parked)}};
    if (state.tasks_repull) root["tasks_repull"] = true;
    if (!state.tasks_refetch.empty()) root["tasks_refetch"] = state.tasks_refetch;
    if (state.hosts_ready) root["hosts_ready"] = true;
    // With the replace handler, bytes that are not valid UTF-8 become replacement characters; the
    // default handler would throw and the state would not be saved.
    return root.dump(2, ' ', false, Json::error_handler_t::replace);
}

void save_sync_state(const std::filesystem::path& file, const SyncState& state) {
    // Without the folder nothing is written and the caller isn't told, so the next load starts
    // from what the file held before, if it exists.
    if (!create_parent_folders(file)) return;
    (void)write_file_atomic(file, sync_state_text(state), 0600);
}

void save_sync_state(const SyncState& state) { save_sync_state(sync_state_path(), state); }

}  // namespace caldrow
