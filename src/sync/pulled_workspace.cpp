/*
 * Decides what one pulled workspace record does to the local store. apply_pulled_workspace first
 * drops records that must not touch this machine (excluded, its own echo, pending a push, older
 * than the last exchange), then handles deletion, and only then decodes the payload and weighs it
 * against the local copy. The other functions decode records or write to the store and keep no
 * state of their own. What carries over is in the pass: the records map of last exchanges and the
 * applied count, which rises only after a store change succeeded.
 */
#include "sync/pulled_workspace.h"

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "support/json_read.h"
#include "support/strict_json.h"
#include "support/timestamp.h"
#include "sync/pass.h"
#include "workspace/name_check.h"
#include "workspace/store.h"
#include "workspace/sync_payload.h"

namespace caldrow {
namespace {


// A missing payload, text that fails to parse and JSON that is not an object all give none, so
// callers have one failure to handle.
std::optional<Json> payload_object(const RemoteRecord& record) {
    if (!record.payload) return std::nullopt;
    auto parsed = parse_strict(*record.payload);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    return std::move(*parsed);
}

std::optional<std::int64_t> client_time(const RemoteRecord& record) {
    if (!record.clientUpdatedAt) return std::nullopt;
    return parse_client_time(*record.clientUpdatedAt);
}

}  // namespace

Result<void> store_pulled_workspace(WorkspaceStore& store, const Workspace& workspace) {
    if (!is_record_id(workspace.id)) return fail(fmt::format("invalid workspace id: {}", workspace.id));
    return change_workspaces(store, [&](WorkspaceMap& records) -> Result<void> {
        records[workspace.id] = workspace;
        return {};
    });
}

// A malformed id and an unknown one both answer false; an error means that the store change itself
// failed.
Result<bool> mark_workspace_deleted_elsewhere(WorkspaceStore& store, std::string_view id) {
    if (!is_record_id(id)) return false;
    bool found = false;
    auto changed = change_workspaces(store, [&](WorkspaceMap& records) -> Result<void> {
        auto it = records.find(std::string(id));
        if (it == records.end()) return {};
        found = true;
        // The entry stays in the store with its content; only the mark and the cleared sharing
        // tell of the deletion.
        it->second.deletedElsewhereAt = now_millis();
        it->second.syncShared = false;
        return {};
    });
    if (!changed) return std::unexpected(changed.error());
    return found;
}

bool pulled_sync_shared(const RemoteRecord& record) {
    auto object = payload_object(record);
    if (!object) return false;
    auto it = object->find("syncShared");
    return it != object->end() && it->is_boolean() && it->get<bool>();
}

std::optional<Workspace> workspace_from_pulled(const RemoteRecord& record, const std::optional<Workspace>& local) {
    auto object = payload_object(record);
    if (!object) return std::nullopt;
    Workspace w;
    // Workspace::read answers true-like on failure, so this branch is the refusal.
    if (Workspace::read(*object, w)) return std::nullopt;
    // A name this machine would refuse to take from the user is not taken from another one.
    if (!check_workspace_name(w.name)) return std::nullopt;
    // The id comes from the record, not from the payload, so the content can't land on a different
    // workspace.
    w.id = record.recordId;
    // This machine's own fields never come from another machine.
    w.envVars = local ? local->envVars : decltype(w.envVars){};
    w.autoStartCommand = local ? local->autoStartCommand : std::nullopt;
    w.worktree = local ? local->worktree : std::nullopt;
    w.worktreeSetup = local ? local->worktreeSetup : std::nullopt;
    w.localCwd = local ? local->localCwd : std::nullopt;
    w.deletedElsewhereAt.reset();
    const auto t = client_time(record);
    // Whole seconds are kept: 1700000000999 becomes 1700000000. Without a readable time the field
    // stays empty.
    w.updatedAt = t ? std::optional(*t / 1000) : std::nullopt;
    return w;
}

RecordMeta meta_for_pulled(const RemoteRecord& record, std::uint64_t hash, bool shared) {
    return {hash, record.clientUpdatedAt.value_or(now_sync_time()), shared};
}

void apply_pulled_workspace(const RemoteRecord& record, SyncPass& pass) {
    const std::string& id = record.recordId;
    if (pass.excluded.contains(id)) return;
    const auto local = find_workspace(pass.workspaces, id);
    // A record this device sent is skipped while the workspace exists here. On an initial pull, or
    // when the local copy is gone, it is taken like any other.
    if (!pass.initial_pull && local && record.updatedByDevice == pass.device) return;
    const std::string key = record_key(kWorkspaces, id);
    if (!pass.initial_pull && pass.pending_keys.contains(key)) return;

    const auto remote_time = client_time(record);
    auto& records = pass.state.records;
    if (auto meta = records.find(key); remote_time && meta != records.end()) {
        const auto last = parse_client_time(meta->second.updated_at);
        // Only strictly older records are dropped: with a last exchange at 5000, 4999 stops here
        // and 5000 goes on. If either time can't be read, there is no check.
        if (last && *remote_time < *last) return;
    }

    if (record.deleted) {
        if (local && local->syncShared) {
            auto found = mark_workspace_deleted_elsewhere(pass.workspaces, id);
            if (found && *found) ++pass.summary.applied;
        }
        // The last exchange is forgotten even when no shared local copy was there to mark.
        records.erase(key);
        return;
    }

    const bool shared = pulled_sync_shared(record);
    auto pulled = workspace_from_pulled(record, local);
    if (!pulled) return;
    auto payload = workspace_sync_payload(*pulled);
    if (!payload) return;

    // The recorded hash is that of the pulled content, even when w is the joined local copy. After
    // a failed write neither the count nor the record changes.
    auto store = [&](const Workspace& w) {
        if (!store_pulled_workspace(pass.workspaces, w)) return;
        ++pass.summary.applied;
        records[key] = meta_for_pulled(record, payload->hash, shared);
    };

    if (!local) {
        if (shared) store(*pulled);
        return;
    }
    if (!shared && !local->syncShared) return;
    // A record without a readable time can't show that it is newer, so a dated unshared copy wins
    // over it too.
    if (!local->syncShared && local->updatedAt &&
        (!remote_time || millis_after(local->updatedAt, remote_time))) {
        // A newer local copy that was not shared: it joins with its own content, which the next
        // pass pushes when it differs.
        Workspace joined = *local;
        joined.syncShared = true;
        store(joined);
        return;
    }
    if (remote_time && millis_after(local->updatedAt, remote_time)) {
        // The newer local copy stays, but the state notes what the feed holds.
        records[key] = meta_for_pulled(record, payload->hash, shared);
        return;
    }
    store(*pulled);
}

}  // namespace caldrow
