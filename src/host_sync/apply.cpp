/*
 * Merges records pulled from the sync service into the local host store: hosts first, then groups,
 * then port forwards, since a forward is kept only if its host can be found by then. Each merge
 * changes a working copy and queues what should become of the per-record sync entries. Those
 * entries are changed only once the store has been saved, so a failed save leaves them as they
 * were and the pull can be repeated. Conflicts go by time: pulled times are in microseconds, local
 * ones in milliseconds, hence the factors of 1000.
 */
#include "host_sync/apply.h"

#include <algorithm>
#include <cstdio>
#include <limits>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "host_sync/payload.h"
#include "host_sync/side.h"
#include "hosts/ssh_args.h"
#include "support/ascii_case.h"
#include "support/next_position.h"
#include "support/strict_json.h"
#include "support/text.h"
#include "support/timestamp.h"

namespace caldrow {
namespace {


// A time that is missing or can't be parsed comes back as none, which the callers treat as losing
// to a local copy that has an edit time.
std::optional<std::int64_t> remote_time(const RemoteRecord& record) {
    if (!record.clientUpdatedAt) return std::nullopt;
    return parse_client_time(trim_unicode(*record.clientUpdatedAt));
}

// The local copy stands: it was edited, and the pulled change is missing a time or is older.
bool local_newer(const std::optional<std::int64_t>& local_ms, const std::optional<std::int64_t>& t) {
    // An equal time lets the pulled change through: with a local time of 5000 ms, a pulled
    // 4,999,999 µs loses and 5,000,000 µs is applied. A local copy without a time never stands
    // here.
    return local_ms && (!t || *t < *local_ms * 1000);
}

RecordMeta meta_of(const RemoteRecord& record, std::uint64_t hash, bool shared) {
    // A record without a time is entered under the current time, so there is a value to compare
    // later pulls with.
    return {hash, record.clientUpdatedAt.value_or(now_sync_time()), shared};
}

std::optional<std::int64_t> to_millis(const std::optional<std::int64_t>& micros) {
    if (!micros) return std::nullopt;
    // Rounds down, below zero too: 1999 µs gives 1 ms and -1500 µs gives -2 ms, where plain
    // division would give -1. The stored time is therefore never later than the record's own, and
    // the same record pulled again isn't taken for older than the local copy.
    return *micros >= 0 ? *micros / 1000 : -((-*micros + 999) / 1000);
}

// Decides whether a pulled record is left alone before its payload is read. A skipped record
// queues no update, so its sync entry stays as it is.
bool skip_pulled_record(const HostMergeContext& context, const RemoteRecord& record, const std::string& key,
                        bool known_locally) {
    // This device's own change coming back holds nothing new, unless the item is gone here or
    // everything is being pulled again.
    if (known_locally && !context.full_pull && record.updatedByDevice == context.device) return true;
    // A key still pending keeps its local state, whatever the pulled times say.
    if (context.pending.contains(key)) return true;
    if (auto meta = context.records.find(key); meta != context.records.end()) {
        const auto last = parse_client_time(meta->second.updated_at);
        const auto t = remote_time(record);
        // Only a strictly older record is skipped; one with the same time is merged again, and the
        // field comparisons further on keep that from counting as a change.
        if (last && t && *t < *last) return true;
    }
    return false;
}

// Gives the sort key for pulled hosts. A payload that is missing, unreadable or without a
// whole-number createdAt gets the largest value and so sorts last among its kind.
std::int64_t payload_created_at(const RemoteRecord& record) {
    constexpr auto kLargest = std::numeric_limits<std::int64_t>::max();
    if (!record.payload) return kLargest;
    Json object = parse_reply(*record.payload).value_or(Json(nullptr));
    if (!object.is_object()) return kLargest;
    auto it = object.find("createdAt");
    if (it == object.end() || it->is_number_float() || !it->is_number()) return kLargest;
    // Checked before the signed read below, where a larger unsigned value would turn negative and
    // sort first.
    if (it->is_number_unsigned() && it->get<std::uint64_t>() > static_cast<std::uint64_t>(kLargest)) return kLargest;
    return it->get<std::int64_t>();
}

std::string trimmed(const std::optional<std::string>& text) { return text ? std::string(trim_unicode(*text)) : ""; }

// Builds the local host a payload describes. `existing` supplies the fields that aren't taken from
// the pull, and `position` is used only when there is no such host.
Host host_from_pulled(const HostPayload& p, const Host* existing, const std::optional<std::int64_t>& t,
                      const KeyDirectory& keys, std::int64_t position) {
    Host h;
    h.id = p.id;
    h.label = p.label;
    h.hostname = p.hostname;
    h.username = p.username;
    h.group = p.group;
    h.color = p.color;
    h.tags = p.tags;
    h.os = p.os;
    h.jumpHost = p.jumpHost;
    h.keepAlive = p.keepAlive;
    h.compression = p.compression;
    h.createdAt = p.createdAt;
    h.identityKey = p.identityKey;
    h.port = p.port == 0 ? 22 : p.port;
    // An auth method other than these three falls back to the default instead of being stored as
    // it came.
    h.authMethod = (p.authMethod == "password" || p.authMethod == "agent" || p.authMethod == "key") ? p.authMethod
                                                                                                    : kDefaultAuthMethod;
    // The file isn't taken from the payload: it is worked out here from the pulled key reference,
    // the existing host and this machine's keys.
    h.identityFile = resolve_key_ref(p.identityKey, existing, keys);
    // What runs or is forwarded on connect stays this machine's own.
    if (existing) {
        h.agentForward = existing->agentForward;
        h.x11Forward = existing->x11Forward;
        h.onConnectCommand = existing->onConnectCommand;
        h.env = existing->env;
        h.certificateFile = existing->certificateFile;
        h.position = existing->position;
        h.mergedIds = existing->mergedIds;
    } else {
        h.position = position;
    }
    bool took_merged = false;
    for (const auto& id : p.mergedIds) {
        // Drops ids that are malformed, the host's own, or already listed, so `took_merged` is set
        // only by an id that is new to this host.
        if (!is_record_id(id) || id == p.id || std::find(h.mergedIds.begin(), h.mergedIds.end(), id) != h.mergedIds.end()) {
            continue;
        }
        h.mergedIds.push_back(id);
        took_merged = true;
    }
    h.syncLocal = false;
    h.updatedAt = t ? to_millis(t) : std::optional(now_millis());
    // A newly taken merged id sets the flag, and a flag already set stays set. Otherwise an
    // existing host gets it when host name, port, user or jump host differ from what was stored;
    // the jump host is compared separately because same_target leaves it out.
    if (!existing) {
        h.targetUnconfirmed = took_merged;
    } else if (took_merged || existing->targetUnconfirmed) {
        h.targetUnconfirmed = true;
    } else if (same_target(p, *existing)) {
        h.targetUnconfirmed = trimmed(p.jumpHost) != trimmed(existing->jumpHost);
    } else {
        h.targetUnconfirmed = true;
    }
    return h;
}

bool same_host_fields(Host a, const Host& b) {
    // Levels the times first, so a record that differs only in its time doesn't count as a change.
    a.updatedAt = b.updatedAt;
    return a == b;
}

// A pulled host that names where ssh connects must hold values ssh reads as values.
bool pulled_host_is_safe(const HostPayload& p) {
    // Only the three text fields that say where ssh connects are copied to the probe; the check
    // sees defaults for the rest.
    Host probe;
    probe.hostname = p.hostname;
    probe.username = p.username;
    probe.jumpHost = p.jumpHost;
    return static_cast<bool>(check_ssh_target(probe));
}

// Takes each pulled host through the cases in order: an id merged away here, a deletion, a local
// deletion note, a host made local elsewhere, a host known by id, and last a match with another
// local host or a new one.
void merge_hosts(HostData& copy, const HostMergeContext& context, const std::map<std::string, RemoteRecord>& pulled,
                 HostMergeResult& out) {
    std::vector<const RemoteRecord*> records;
    for (const auto& [key, record] : pulled) {
        if (record.collection == kHosts) records.push_back(&record);
    }
    // Live records come before deletions, then older hosts before newer, with the id breaking
    // ties. A live record that names a local host as merged can thus take over its settings and
    // forwards before a deletion of the old id would remove them.
    std::stable_sort(records.begin(), records.end(), [](const RemoteRecord* a, const RemoteRecord* b) {
        return std::make_tuple(a->deleted, payload_created_at(*a), a->recordId) <
               std::make_tuple(b->deleted, payload_created_at(*b), b->recordId);
    });

    // Ids already matched or added in this pull. Sync entries change only after the save, so
    // `context.records` can't show these yet, and without the set a second pulled host with the
    // same target could merge into the same local one.
    std::set<std::string> claimed;
    for (const RemoteRecord* r : records) {
        const std::string& id = r->recordId;
        const std::string key = record_key(kHosts, id);
        if (!is_record_id(id) || copy.sync.excluded.contains(id)) continue;
        const Host* found = host_store_find(copy, id);
        if (skip_pulled_record(context, *r, key, found != nullptr)) continue;
        const auto t = remote_time(*r);

        // The lookup also answers for merged ids, so a different id means the record's host now
        // lives on under another one.
        if (found && found->id != id) {
            // The record of an id merged away here.
            auto read = r->deleted ? ReadPayload<HostPayload>{} : read_host_payload(*r);
            // The entry is kept only for a live, readable record whose id has a deletion note; in
            // the other cases it is dropped. The surviving host isn't touched.
            if (!r->deleted && read.outcome == ReadPayload<HostPayload>::Outcome::ok && copy.sync.deletedHosts.contains(id)) {
                out.updates.push_back({key, meta_of(*r, read.hash, true)});
            } else {
                out.updates.push_back({key, std::nullopt});
            }
            continue;
        }

        if (r->deleted) {
            // Queued before the local checks: the remote record is gone even when a newer local
            // host stays.
            out.updates.push_back({key, std::nullopt});
            auto it = copy.hosts.find(id);
            if (it == copy.hosts.end() || it->second.syncLocal || local_newer(it->second.updatedAt, t)) continue;
            // Removing a host can take its forwards along; comparing the count before and after
            // shows whether the forwards changed too.
            const std::size_t rules = copy.forwards.size();
            host_store_remove(copy, id, false, now_millis());
            ++out.applied;
            out.hosts = true;
            if (copy.forwards.size() != rules) out.forwards = true;
            continue;
        }

        auto read = read_host_payload(*r);
        if (read.outcome != ReadPayload<HostPayload>::Outcome::ok) continue;
        const HostPayload& p = read.payload;

        if (auto note = copy.sync.deletedHosts.find(id); note != copy.sync.deletedHosts.end()) {
            // With a note at 5000 ms, a record at 4,999,999 µs stays deleted here, and one at
            // 5,000,000 µs brings the host back and clears the note. A record without a time can't
            // undo a deletion.
            if (!t || *t < note->second * 1000) {
                out.updates.push_back({key, meta_of(*r, read.hash, !p.local)});
                continue;
            }
            copy.sync.deletedHosts.erase(note);
        }

        // Another device stopped sharing this host. The copy here is kept but becomes local as
        // well; none of its other fields are taken from the payload.
        if (p.local) {
            out.updates.push_back({key, meta_of(*r, read.hash, false)});
            auto it = copy.hosts.find(id);
            if (it == copy.hosts.end() || it->second.syncLocal || local_newer(it->second.updatedAt, t)) continue;
            it->second.syncLocal = true;
            it->second.updatedAt = to_millis(t);
            ++out.applied;
            out.hosts = true;
            continue;
        }

        // Stops before an update is queued, so a refused host isn't entered as seen.
        if (!pulled_host_is_safe(p)) continue;
        out.updates.push_back({key, meta_of(*r, read.hash, true)});

        if (auto it = copy.hosts.find(id); it != copy.hosts.end()) {
            // Claimed even if the local copy turns out newer, since the id is matched to its
            // record either way.
            claimed.insert(id);
            if (local_newer(it->second.updatedAt, t)) continue;
            Host h = host_from_pulled(p, &it->second, t, context.keys, it->second.position);
            if (same_host_fields(h, it->second)) continue;
            it->second = std::move(h);
            ++out.applied;
            out.hosts = true;
            continue;
        }

        // A local host that already stands for this one, or points at the same machine.
        auto oldest = [&](auto&& accept) -> const Host* {
            const Host* best = nullptr;
            for (const auto& [hid, host] : copy.hosts) {
                if (!accept(host)) continue;
                // The id settles equal creation times, so the choice doesn't depend on the order
                // of the hosts.
                if (!best || std::tie(host.createdAt, host.id) < std::tie(best->createdAt, best->id)) best = &host;
            }
            return best;
        };
        // A host the payload names as merged comes first. Failing that, a host with the same
        // target is taken, but only one that is shared, unclaimed and without a sync entry: one
        // with an entry has a record of its own.
        bool named = true;
        const Host* partner = oldest([&](const Host& h) {
            return std::find(p.mergedIds.begin(), p.mergedIds.end(), h.id) != p.mergedIds.end();
        });
        if (!partner) {
            named = false;
            partner = oldest([&](const Host& h) {
                return !h.syncLocal && !claimed.contains(h.id) && !context.records.contains(record_key(kHosts, h.id)) &&
                       same_target(p, h);
            });
        }
        if (!partner) {
            Host h = host_from_pulled(p, nullptr, t, context.keys, next_position(copy.hosts));
            claimed.insert(h.id);
            host_store_insert(copy, std::move(h));
            ++out.applied;
            out.hosts = true;
            continue;
        }

        // A copy, because `partner` points into `copy.hosts` and its element is erased below.
        const Host local = *partner;
        std::string winner, loser;
        // A named merge was already decided in favour of the pulled id. Otherwise the older host's
        // id wins: local "a" made at 100 and pulled "b" made at 90 leave "b", with "a" among its
        // merged ids.
        if (named) {
            winner = id;
            loser = local.id;
        } else if (std::tie(p.createdAt, id) < std::tie(local.createdAt, local.id)) {
            winner = id;
            loser = local.id;
        } else {
            winner = local.id;
            loser = id;
        }
        // The newer side gives the fields; the id, creation time and merged ids are then set from
        // both sides whichever it was.
        Host merged = local_newer(local.updatedAt, t) ? local : host_from_pulled(p, &local, t, context.keys, local.position);
        merged.id = winner;
        merged.createdAt = std::min(local.createdAt, p.createdAt);
        std::vector<std::string> ids;
        auto add = [&](const std::string& each) {
            // Keeps the winner's own id and repeats out. If "b" wins over local "a", with "x"
            // merged into both and "a" named by the payload, the list ends as "x", "a".
            if (each != winner && std::find(ids.begin(), ids.end(), each) == ids.end()) ids.push_back(each);
        };
        for (const auto& each : local.mergedIds) add(each);
        for (const auto& each : p.mergedIds) add(each);
        add(loser);
        merged.mergedIds = std::move(ids);
        // Removed under its old id first; when the pulled id wins, the local host would otherwise
        // remain beside the merged one.
        copy.hosts.erase(local.id);
        host_store_insert(copy, merged);
        claimed.insert(winner);
        if (local.id != winner) {
            // The forwards follow their host to the winning id, with a new time since this is a
            // local change.
            for (auto& rule : copy.forwards) {
                if (rule.hostId != local.id) continue;
                rule.hostId = winner;
                rule.updatedAt = now_millis();
                out.forwards = true;
            }
        }
        // Notes the losing id as deleted only if a record of it is known: the one just pulled, or
        // the local host's own. A local host without a sync entry needs no note.
        if (loser == id || (loser == local.id && context.records.contains(record_key(kHosts, local.id)))) {
            copy.sync.deletedHosts[loser] = now_millis();
        }
        ++out.applied;
        out.hosts = true;
    }
}

void merge_groups(HostData& copy, const HostMergeContext& context, const std::map<std::string, RemoteRecord>& pulled,
                  HostMergeResult& out) {
    for (const auto& [key, r] : pulled) {
        if (r.collection != kGroups) continue;
        // Group names are capped: a pulled name is shown in lists and menus.
        if (trim_unicode(r.recordId).empty() || r.recordId.size() > kMaxPulledGroupName) continue;
        // Groups have no id of their own, so the exact name, untrimmed, is what ties a record to a
        // local group.
        auto group = std::find_if(copy.groups.begin(), copy.groups.end(),
                                  [&](const HostGroup& g) { return g.name == r.recordId; });
        const bool exists = group != copy.groups.end();
        if (skip_pulled_record(context, r, key, exists)) continue;
        const auto t = remote_time(r);
        if (r.deleted) {
            out.updates.push_back({key, std::nullopt});
            // A group edited here after the deletion stays, though its sync entry goes.
            if (exists && !local_newer(group->updatedAt, t)) {
                copy.groups.erase(group);
                ++out.applied;
                out.groups = true;
            }
            continue;
        }
        auto read = read_group_payload(r);
        if (read.outcome != ReadPayload<HostGroupPayload>::Outcome::ok) continue;
        // Queued before the deletion note and the times are weighed, so the record counts as seen
        // even when the local state wins.
        out.updates.push_back({key, meta_of(r, read.hash, false)});
        if (auto note = copy.sync.deletedGroups.find(r.recordId); note != copy.sync.deletedGroups.end()) {
            if (!t || *t < note->second * 1000) continue;
            copy.sync.deletedGroups.erase(note);
        }
        std::optional<std::string> color = read.payload.color;
        // A blank colour means none, so it doesn't differ from a local group without one.
        if (color && trim_unicode(*color).empty()) color.reset();
        HostGroup pulled_group{r.recordId, color, read.payload.position, to_millis(t)};
        if (exists) {
            if (local_newer(group->updatedAt, t)) continue;
            // The names already match, so colour and position are all that could have changed; a
            // newer time alone isn't stored.
            if (group->color == color && group->position == read.payload.position) continue;
            *group = std::move(pulled_group);
        } else {
            copy.groups.push_back(std::move(pulled_group));
        }
        ++out.applied;
        out.groups = true;
    }
}

void merge_forwards(HostData& copy, const HostMergeContext& context, const std::map<std::string, RemoteRecord>& pulled,
                    HostMergeResult& out) {
    for (const auto& [key, r] : pulled) {
        if (r.collection != kForwards) continue;
        if (!is_record_id(r.recordId) || copy.sync.excludedForwards.contains(r.recordId)) continue;
        auto rule = std::find_if(copy.forwards.begin(), copy.forwards.end(),
                                 [&](const ForwardRule& f) { return f.id == r.recordId; });
        const bool exists = rule != copy.forwards.end();
        if (skip_pulled_record(context, r, key, exists)) continue;
        const auto t = remote_time(r);
        if (r.deleted) {
            out.updates.push_back({key, std::nullopt});
            if (exists && !local_newer(rule->updatedAt, t)) {
                copy.forwards.erase(rule);
                ++out.applied;
                out.forwards = true;
            }
            continue;
        }
        auto read = read_forward_payload(r);
        if (read.outcome != ReadPayload<PortForwardPayload>::Outcome::ok) continue;
        const PortForwardPayload& p = read.payload;
        const Host* host = host_store_find(copy, p.hostId);
        // Relies on merge_hosts having run. A forward whose host is unknown or kept local is
        // passed over without an entry.
        if (!host || host->syncLocal) continue;
        if (!pulled_forward_is_safe(p.kind, p.spec)) continue;
        out.updates.push_back({key, meta_of(r, read.hash, false)});
        if (auto note = copy.sync.deletedForwards.find(r.recordId); note != copy.sync.deletedForwards.end()) {
            if (millis_after(note->second, t)) continue;
            copy.sync.deletedForwards.erase(note);
        }
        // Uses the id of the host found, not the payload's, so a forward naming a merged-away host
        // lands on the survivor. The workspace isn't synced and is kept from the local rule.
        ForwardRule next{r.recordId, host->id, exists ? rule->workspaceId : std::nullopt, p.kind, p.spec, p.label, to_millis(t)};
        if (exists) {
            if (millis_after(rule->updatedAt, t)) continue;
            if (rule->hostId == next.hostId && rule->kind == next.kind && rule->spec == next.spec && rule->label == next.label) {
                continue;
            }
            *rule = std::move(next);
        } else {
            copy.forwards.push_back(std::move(next));
        }
        ++out.applied;
        out.forwards = true;
    }
}

// A host or bind address that ssh takes as a value: no leading "-", no white space or controls.
bool safe_forward_host(const Json& value) {
    // An absent address passes here; a caller that needs one must check for it. An empty string is
    // refused.
    if (value.is_null()) return true;
    if (!value.is_string()) return false;
    const std::string text = value.get<std::string>();
    if (text.empty() || text.starts_with('-')) return false;
    return std::none_of(text.begin(), text.end(), [](unsigned char c) { return c <= 0x20 || c == 0x7f; });
}

bool valid_port(const Json& value, bool required) {
    if (value.is_null()) return !required;
    // An integer too large for the signed read comes out negative and fails the lower bound.
    return value.is_number_integer() && value.get<std::int64_t>() >= 1 && value.get<std::int64_t>() <= 65535;
}

}  // namespace

bool same_target(const HostPayload& payload, const Host& host) {
    // A pulled port 0 stands for 22, as the host built from it does.
    const std::uint16_t port = payload.port == 0 ? 22 : payload.port;
    // Host names are compared without regard to ASCII case, user names with it. The jump host
    // isn't part of the comparison.
    return ascii_iequals(trim_unicode(payload.hostname), trim_unicode(host.hostname)) && port == host.port &&
           trim_unicode(payload.username) == trim_unicode(host.username);
}

// Checks a pulled forward before it is stored. Missing members read as null, and both addresses
// are checked whatever the kind, even where it makes no use of one.
bool pulled_forward_is_safe(const std::string& kind, const std::string& spec_text) {
    Json spec = parse_reply(spec_text).value_or(Json(nullptr));
    if (!spec.is_object()) return false;
    auto member = [&](const char* name) { return spec.contains(name) ? spec[name] : Json(nullptr); };
    if (!valid_port(member("localPort"), true)) return false;
    if (!safe_forward_host(member("localHost")) || !safe_forward_host(member("remoteHost"))) return false;
    // A local forward needs somewhere to go, so the remote host must be present; the check above
    // would let null pass.
    if (kind == "local") return valid_port(member("remotePort"), true) && member("remoteHost").is_string();
    if (kind == "remote") return valid_port(member("remotePort"), true);
    // A dynamic forward may leave the remote port out, but one that is given must still be from 1
    // to 65535.
    if (kind == "dynamic") return valid_port(member("remotePort"), false);
    return false;
}

HostMergeResult merge_pulled_host_records(HostData& copy, const HostMergeContext& context,
                                          const std::map<std::string, RemoteRecord>& pulled) {
    HostMergeResult out;
    merge_hosts(copy, context, pulled, out);
    merge_groups(copy, context, pulled, out);
    merge_forwards(copy, context, pulled, out);
    return out;
}

void apply_pulled_host_records(SyncState& state, HostSyncSide& side, const std::map<std::string, RemoteRecord>& pulled) {
    if (pulled.empty()) return;
    HostMergeContext context{side.device, side.full_pull, side.pending, state.records, side.keys};
    HostMergeResult result;
    auto saved = host_store_update(side.store, [&](HostData& copy) -> Result<void> {
        // Assigned, not added to, so the result holds just the changes made to this copy.
        result = merge_pulled_host_records(copy, context, pulled);
        return {};
    });
    if (!saved) {
        std::fprintf(stderr, "caldrow: host sync: couldn't save what was pulled (%s) — reading it again next time\n",
                     saved.error().message.c_str());
        // The sync entries are still untouched here, so the next pull isn't measured against times
        // from changes that were never saved.
        state.hosts_ready = false;
        return;
    }
    // An update without a meta means the entry is to be forgotten.
    for (const auto& update : result.updates) {
        if (update.meta) state.records[update.key] = *update.meta;
        else state.records.erase(update.key);
    }
    // Added to what `side` already holds, so several calls can share one count and one set of
    // flags.
    side.applied += result.applied;
    side.hosts_changed |= result.hosts;
    side.groups_changed |= result.groups;
    side.forwards_changed |= result.forwards;
}

}  // namespace caldrow
