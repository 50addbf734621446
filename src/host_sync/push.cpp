/*
 * Finds what differs between the host store and the records last exchanged, and pushes it in
 * batches. Collecting compares payload hashes with state.records for items still present, then
 * goes through the records whose item is gone. Pushing updates those records batch by batch as the
 * service accepts them, so whatever failed is found again by the next collect. Conflicts and
 * unexplained gaps set the cursor to 0, which makes the feed be read from the start.
 */
#include "host_sync/push.h"

#include <algorithm>
#include <set>

#include "hosts/store.h"
#include "host_sync/payload.h"
#include "host_sync/side.h"
#include "workspace/sync_payload.h"

namespace caldrow {
namespace {


// An item without an edit time is stamped with the current one. The hash covers the payload alone,
// so this moving stamp doesn't make the item look changed.
std::string time_of(const std::optional<std::int64_t>& updated_at) {
    return updated_at ? format_millis(*updated_at) : now_sync_time();
}

HostChange update_change(std::string_view collection, const std::string& id, std::string payload, std::string time,
                         bool shared) {
    // Must come before the payload is moved into the change below.
    const std::uint64_t hash = record_hash(payload);
    HostChange out;
    out.key = record_key(collection, id);
    out.change = PushChange{std::string(collection), id, false, std::move(payload), time};
    out.meta = RecordMeta{hash, std::move(time), shared};
    return out;
}

bool unchanged(const SyncState& state, const HostChange& change) {
    auto it = state.records.find(change.key);
    return it != state.records.end() && it->second.hash == change.meta->hash;
}

}  // namespace

// Also edits state: records that vanished without a deletion note are erased while collecting.
CollectedHostChanges collect_host_changes(const HostData& data, SyncState& state, const KeyDirectory& keys) {
    CollectedHostChanges out;

    std::vector<const Host*> hosts;
    for (const auto& [id, host] : data.hosts) hosts.push_back(&host);
    std::sort(hosts.begin(), hosts.end(), [](const Host* a, const Host* b) {
        return std::tie(a->createdAt, a->id) < std::tie(b->createdAt, b->id);
    });
    std::set<std::string> host_ids;
    for (const Host* host : hosts) {
        // Noted before the skips below, so a local host or one with an overlong id still counts as
        // present and isn't handled as deleted.
        host_ids.insert(host->id);
        if (host->id.size() > 128) continue;
        const auto meta = state.records.find(record_key(kHosts, host->id));
        const bool known = meta != state.records.end();
        if (host->syncLocal) {
            // A host turned local is announced once. When the marker is accepted its record is
            // stored with shared off, so the next collect passes it by; a host that was never
            // shared isn't mentioned at all.
            if (known && meta->second.shared) {
                out.changes.push_back(update_change(kHosts, host->id, local_marker_text(host->id), time_of(host->updatedAt), false));
            }
            continue;
        }
        auto change = update_change(kHosts, host->id, write_host_payload(host_payload_of(*host, keys)),
                                    time_of(host->updatedAt), true);
        // The shared test sends a host again after it stops being local, which turns the flag back
        // on in its record.
        if (!known || meta->second.hash != change.meta->hash || !meta->second.shared) out.changes.push_back(std::move(change));
    }

    std::vector<const HostGroup*> groups;
    for (const auto& group : data.groups) groups.push_back(&group);
    std::stable_sort(groups.begin(), groups.end(), [](const HostGroup* a, const HostGroup* b) {
        return std::tie(a->position, a->name) < std::tie(b->position, b->name);
    });
    std::set<std::string> group_names;
    for (const HostGroup* group : groups) {
        group_names.insert(group->name);
        if (group->name.empty() || group->name.size() > 128) continue;
        auto change = update_change(kGroups, group->name,
                                    write_group_payload({1, group->name, group->color, group->position}),
                                    time_of(group->updatedAt), false);
        if (!unchanged(state, change)) out.changes.push_back(std::move(change));
    }

    std::set<std::string> forward_ids;
    for (const auto& rule : data.forwards) {
        forward_ids.insert(rule.id);
        const Host* host = host_store_find(data, rule.hostId);
        // Rules of local or missing hosts aren't sent, but their ids are already in forward_ids,
        // so no deletion goes out for them.
        if (!host || host->syncLocal || rule.id.size() > 128) continue;
        auto change = update_change(kForwards, rule.id,
                                    write_forward_payload({1, rule.id, host->id, rule.kind, rule.spec, rule.label}),
                                    time_of(rule.updatedAt), false);
        if (!unchanged(state, change)) out.changes.push_back(std::move(change));
    }

    // Records this machine once exchanged that are gone from the store now.
    struct Vanish {
        const char* collection;
        const std::set<std::string>& present;
        const std::map<std::string, std::int64_t>& notes;
    };
    // Deletions of rules go out ahead of those of groups and hosts.
    const Vanish vanishes[] = {{kForwards, forward_ids, data.sync.deletedForwards},
                               {kGroups, group_names, data.sync.deletedGroups},
                               {kHosts, host_ids, data.sync.deletedHosts}};
    for (const auto& v : vanishes) {
        // Relies on record_key joining collection and id with a slash.
        const std::string prefix = std::string(v.collection) + "/";
        // The keys are gathered first because the loop below erases from state.records, which
        // would invalidate an iterator still walking it.
        std::vector<std::string> keys_of;
        for (const auto& [key, meta] : state.records) {
            if (key.starts_with(prefix) && !v.present.contains(key.substr(prefix.size()))) keys_of.push_back(key);
        }
        std::sort(keys_of.begin(), keys_of.end());
        for (const auto& key : keys_of) {
            const std::string id = key.substr(prefix.size());
            // A note proves the item was deleted here, so a deletion goes out with the note's
            // time. The record stays until the service accepts it.
            if (auto note = v.notes.find(id); note != v.notes.end()) {
                out.changes.push_back({PushChange{v.collection, id, true, std::nullopt, format_millis(note->second)}, key, std::nullopt});
                continue;
            }
            state.records.erase(key);
            // Without a note the item is taken as lost rather than deleted, and a full pull can
            // bring it back. Excluded ids are left out, as their absence is intended.
            const bool excluded = (v.collection == std::string_view(kForwards) && data.sync.excludedForwards.contains(id)) ||
                                  (v.collection == std::string_view(kHosts) &&
                                   (data.sync.excluded.contains(id) || host_store_find(data, id)));
            if (!excluded) out.repull = true;
        }
    }
    return out;
}

void prune_tombstones(std::map<std::string, std::int64_t>& notes, std::string_view collection, const SyncState& state) {
    std::erase_if(notes, [&](const auto& entry) { return !state.records.contains(record_key(collection, entry.first)); });
}

void push_host_changes(AuthState& auth, SyncState& state, HostSyncSide& side) {
    if (!state.hosts_ready) return;
    auto collected = collect_host_changes(host_store_snapshot(side.store), state, side.keys);
    if (collected.repull) state.cursor = 0;
    side.pending.clear();
    // Filled for all batches before the first is sent, so keys that don't get through stay
    // pending. With 450 changes the batches hold 200, 200 and 50; if the second fails, 250 keys
    // remain.
    for (const auto& change : collected.changes) side.pending.insert(change.key);

    for (std::size_t start = 0; start < collected.changes.size(); start += kHostBatchSize) {
        const std::size_t end = std::min(collected.changes.size(), start + kHostBatchSize);
        PushBody body{side.device, {}};
        for (std::size_t i = start; i < end; ++i) body.changes.push_back(collected.changes[i].change);
        auto answer = push_changes(auth, body);
        if (!answer) {
            side.error = answer.error().text();
            break;
        }
        side.pushed += answer->applied;
        // The answer is used as a count that doesn't tell which change conflicted, so the whole
        // batch is forgotten. Later batches are still sent.
        if (answer->conflicted > 0) {
            // Not recorded as pushed: the whole feed is read again so the service's copy comes in.
            for (std::size_t i = start; i < end; ++i) {
                state.records.erase(collected.changes[i].key);
                side.pending.erase(collected.changes[i].key);
            }
            state.cursor = 0;
            continue;
        }
        for (std::size_t i = start; i < end; ++i) {
            const auto& change = collected.changes[i];
            // No meta means an accepted deletion; erasing its record is what lets the pruning
            // below drop the note.
            if (change.meta) state.records[change.key] = *change.meta;
            else state.records.erase(change.key);
            side.pending.erase(change.key);
        }
    }

    (void)host_store_update(side.store, [&](HostData& data) -> Result<void> {
        // Runs after the batches on purpose: a deletion that wasn't sent still has its record, so
        // its note survives for the next try.
        prune_tombstones(data.sync.deletedHosts, kHosts, state);
        prune_tombstones(data.sync.deletedGroups, kGroups, state);
        prune_tombstones(data.sync.deletedForwards, kForwards, state);
        return {};
    });
}

}  // namespace caldrow
