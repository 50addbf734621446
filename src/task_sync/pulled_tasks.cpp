// Pulled task records: applied to their board folders, kept waiting until their board is here,
// or dropped; and the task side's closing step after a sync run.

#include <cstdio>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "core/events.h"
#include "support/ids.h"
#include "support/strict_json.h"
#include "support/timestamp.h"
#include "task_sync/task_side.h"
#include "tasks/board_root.h"
#include "tasks/task_json.h"
#include "workspace/store.h"

namespace caldrow {
namespace {

// In microseconds, to match parse_sync_time: 2,592,000 seconds is 30 days.
constexpr std::int64_t kParkedLifetimeMicros = 2'592'000LL * 1'000'000;
// Applies to one record's payload in park_task_record, whereas the two limits below apply to the
// parked records together in cap_parked.
constexpr std::size_t kParkedPayloadLimit = 131'072;
constexpr std::size_t kParkedCountLimit = 5'000;
constexpr std::size_t kParkedBytesLimit = 8'388'608;

// The fixed 64 gives a record without a payload some weight too; a 100-byte payload counts as 164.
std::size_t parked_size(const Parked& record) { return (record.payload ? record.payload->size() : 0) + 64; }

// The reverse of BoardGroupKey::reference. A reference whose id doesn't pass the check gives none,
// and the caller skips it.
std::optional<BoardGroupKey> group_of_reference(const std::string& reference) {
    if (reference.starts_with("team:")) {
        const std::string id = reference.substr(5);
        if (is_valid_id(id)) return BoardGroupKey{BoardGroupKey::Kind::team, id};
        return std::nullopt;
    }
    if (is_valid_id(reference)) return BoardGroupKey{BoardGroupKey::Kind::personal, reference};
    return std::nullopt;
}

// True when the workspace's tasks belong to a team board the account still has; its personal
// records are then not applied. A team marked gone no longer counts.
bool has_live_team_board(const Workspace& workspace, const Prefs& prefs) {
    if (!workspace.teamBoard || !is_valid_id(*workspace.teamBoard)) return false;
    auto team = prefs.teams.find(*workspace.teamBoard);
    return team != prefs.teams.end() && !team->second.gone;
}

// Carries the results of one board merge into the sync state. Applied tasks get their new hash and
// time, deleted ones lose their record, and kept ones are parked again. The counted flag decides
// whether a result adds to the pass total.
void apply_outcomes(SyncState& state, TaskSidePass& pass, const BoardGroupKey& group,
                    const std::map<std::string, Parked>& records, const std::vector<TaskOutcome>& outcomes) {
    for (const auto& outcome : outcomes) {
        const std::string key = group.prefix() + outcome.task_id;
        if (const auto* applied = std::get_if<TaskApplied>(&outcome.kind)) {
            state.records[key] = RecordMeta{applied->hash, applied->updated_at, false};
            if (applied->counted) ++pass.applied;
        } else if (const auto* deleted = std::get_if<TaskDeleted>(&outcome.kind)) {
            state.records.erase(key);
            if (deleted->counted) ++pass.applied;
        } else if (std::holds_alternative<TaskKeepParked>(outcome.kind)) {
            // at() throws for an unknown id, so a keep-parked outcome must name a task from the
            // records given to merge_board.
            park_task_record(state, group, outcome.task_id, records.at(outcome.task_id));
        }
    }
}

// Needed wherever records can't be applied yet, because sync_board_tasks has already emptied
// tasks_parked; a record not parked again here would be lost.
void keep_group(SyncState& state, const BoardGroupKey& group, const std::map<std::string, Parked>& records) {
    for (const auto& [task, record] : records) park_task_record(state, group, task, record);
}

// Merges one group's records into the folder of each given workspace that can take them. Folders
// are sorted out first, so that the choice between parking and merging, and whether a full re-read
// may start, rests on the whole list.
void apply_to_workspaces(const std::vector<Workspace>& workspaces, SyncState& state, TaskSidePass& pass,
                         const BoardGroupKey& group, const std::map<std::string, Parked>& records) {
    std::vector<std::string> roots;
    bool waiting_for_folder = false;
    for (const auto& workspace : workspaces) {
        auto root = board_root(workspace);
        // Such a workspace is passed over without being reported as waiting for a folder. If no
        // other one remains, the records end up parked.
        if (!root || board_shared_via_git(*root)) continue;
        if (!board_folder_confirmed(*root)) {
            pass.needs_folder.insert(workspace.id);
            waiting_for_folder = true;
            continue;
        }
        roots.push_back(*root);
    }
    if (waiting_for_folder) {
        // Read again from the feed once the folder is chosen, so that board gets all of them.
        state.tasks_refetch.insert(group.reference());
    }
    if (roots.empty()) {
        keep_group(state, group, records);
        return;
    }
    for (const auto& root : roots) {
        std::vector<TaskOutcome> outcomes;
        auto merged = merge_board(root, group, records, pass.unconfirmed_deletions, pass.pass_time, outcomes);
        // One folder's failure parks the records for a later run and doesn't stop the merge into
        // the other folders.
        if (!merged) {
            keep_group(state, group, records);
            continue;
        }
        if (*merged) pass.changed_roots.insert(root);
        // A board marked for re-reading has now been merged, so the cursor goes back to 0 and the
        // feed is read from the start. While another workspace still waits for its folder the mark
        // stays, or that board would miss the re-read. Erasing the mark also means a second folder
        // in this loop doesn't trigger it again.
        if (!waiting_for_folder && state.tasks_refetch.erase(group.reference()) > 0) {
            state.tasks_repull = true;
            state.cursor = 0;
        }
        apply_outcomes(state, pass, group, records, outcomes);
    }
}

// Brings the parked records under both limits by dropping from the front of the order. With 5,003
// small records, three go. Dropping a record leaves its board marked for re-reading, so it can
// still arrive later.
void cap_parked(SyncState& state) {
    std::size_t count = state.tasks_parked.size();
    std::size_t bytes = 0;
    for (const auto& [_, record] : state.tasks_parked) bytes += parked_size(record);
    if (count <= kParkedCountLimit && bytes <= kParkedBytesLimit) return;
    std::vector<std::pair<std::optional<std::int64_t>, std::string>> order;
    for (const auto& [key, record] : state.tasks_parked) order.emplace_back(parse_sync_time(record.since), key);
    // An empty optional compares less than a filled one, which is what puts unreadable times
    // first.
    std::stable_sort(order.begin(), order.end());  // unreadable first, then oldest, then key
    std::size_t dropped = 0;
    for (const auto& [_, key] : order) {
        if (count <= kParkedCountLimit && bytes <= kParkedBytesLimit) break;
        // The lookup can't miss: the keys were taken from this same map and each is erased once.
        auto it = state.tasks_parked.find(key);
        // The size has to be taken off before the record is erased.
        bytes -= parked_size(it->second);
        --count;
        ++dropped;
        state.tasks_parked.erase(it);
        if (auto split = split_parked_key(key)) state.tasks_refetch.insert(split->group.reference());
    }
    std::fprintf(stderr,
                 "caldrow: task sync: %zu task records waiting for their board dropped, oldest first (over %zu "
                 "records or %zu MB) — read again once the board is here\n",
                 dropped, kParkedCountLimit, kParkedBytesLimit / 1'048'576);
}

}  // namespace

// Undoes the key that park_task_record builds: collection, slash, board, colon, task. An unknown
// collection, or an id that names a board without a task, gives none.
std::optional<ParkedKey> split_parked_key(std::string_view key) {
    const auto slash = key.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const auto collection = key.substr(0, slash);
    BoardGroupKey::Kind kind;
    if (collection == kTasksCollection) kind = BoardGroupKey::Kind::personal;
    else if (collection == kBoardTasksCollection) kind = BoardGroupKey::Kind::team;
    else return std::nullopt;
    auto id = split_task_record_id(key.substr(slash + 1));
    if (id.kind != TaskRecordId::Kind::task) return std::nullopt;
    return ParkedKey{{kind, id.board}, id.task};
}

// A payload of up to 131,072 bytes is stored as it is. A larger one is first cut to fit by
// fit_task_record, which needs it to parse as an object. A record that can't be made to fit is not
// kept, and its board is marked for re-reading instead.
void park_task_record(SyncState& state, const BoardGroupKey& group, const std::string& task_id, Parked record) {
    const std::string key = group.prefix() + task_id;
    if (record.payload && record.payload->size() > kParkedPayloadLimit) {
        std::optional<std::string> fitted;
        if (auto value = parse_lenient(*record.payload); value && value->is_object()) {
            fitted = fit_task_record(std::move(*value), kParkedPayloadLimit);
        }
        if (!fitted) {
            std::fprintf(stderr, "caldrow: task sync: %s is too large to keep until its board is here — read again then\n",
                         key.c_str());
            // An earlier parked version under this key must go too, or it could later be applied
            // in place of the one that was too large.
            state.tasks_parked.erase(key);
            state.tasks_refetch.insert(group.reference());
            return;
        }
        record.payload = std::move(fitted);
    }
    state.tasks_parked[key] = std::move(record);
}

// Runs in a fixed order: forget the boards left behind, gather parked and pulled records by board,
// decide board by board whether to apply, park or drop them, then enforce the limits.
void sync_board_tasks(const WorkspaceStore& store, SyncState& state, TaskSidePass& pass,
                      const PulledTaskGroups& pulled, const std::set<std::string>& boards_left_behind) {
    const auto pass_micros = parse_sync_time(pass.pass_time);
    // Without a readable pass time nothing expires.
    const std::int64_t cutoff = pass_micros ? *pass_micros - kParkedLifetimeMicros : INT64_MIN;

    for (const auto& board : boards_left_behind) {
        const BoardGroupKey group{BoardGroupKey::Kind::team, board};
        // The prefix ends in a colon, so leaving board "ab" doesn't touch the records of "abc".
        const std::string prefix = group.prefix();
        std::erase_if(state.records, [&](const auto& entry) { return entry.first.starts_with(prefix); });
        std::erase_if(state.tasks_parked, [&](const auto& entry) { return entry.first.starts_with(prefix); });
        state.tasks_refetch.erase(group.reference());
    }

    PulledTaskGroups groups;
    // Takes the parked records out and leaves the map empty. From here on a record survives only
    // if it is applied or parked again; the branches below that simply continue let it go.
    for (auto& [key, record] : std::exchange(state.tasks_parked, {})) {
        auto split = split_parked_key(key);
        if (!split) continue;
        const auto since = parse_sync_time(record.since);
        // An unreadable time never expires a record here, but it puts that record first in line
        // when cap_parked has to drop some.
        if (since && *since < cutoff) {
            // Its board never came within the time: read the board again once it is here.
            state.tasks_refetch.insert(split->group.reference());
            continue;
        }
        groups[split->group][split->task] = std::move(record);
    }
    for (const auto& [group, records] : pulled) {
        // Comes after the parked records on purpose: for the same task the freshly pulled version
        // replaces the parked one.
        for (const auto& [task, record] : records) groups[group][task] = record;
    }
    for (const auto& reference : state.tasks_refetch) {
        // The index alone creates an empty group. A board marked for re-reading but with no
        // records at hand must still reach apply_to_workspaces, since a successful merge there is
        // what resets the cursor.
        if (auto group = group_of_reference(reference)) groups[*group];
    }

    std::set<std::string> excluded;
    {
        // The ids are copied so the store's lock isn't held during the board merges below.
        std::lock_guard lock(store.bookkeeping_lock);
        for (const auto& [id, _] : store.bookkeeping.excluded) excluded.insert(id);
    }
    const auto workspaces = list_workspaces_sorted(store);

    for (const auto& [group, records] : groups) {
        if (group.kind == BoardGroupKey::Kind::personal) {
            const std::string& id = group.board_id;
            auto pref = pass.prefs.boards.find(id);
            if (pref != pass.prefs.boards.end() && !pref->second.sync) continue;
            if (excluded.contains(id)) continue;
            auto workspace = std::find_if(workspaces.begin(), workspaces.end(), [&](const Workspace& w) { return w.id == id; });
            if (workspace == workspaces.end()) {
                // The workspace isn't known on this machine yet, so its records wait, unlike those
                // of a board that is switched off or excluded.
                keep_group(state, group, records);
                continue;
            }
            if (!workspace->syncShared || has_live_team_board(*workspace, pass.prefs)) continue;
            apply_to_workspaces({*workspace}, state, pass, group, records);
        } else {
            auto team = pass.prefs.teams.find(group.board_id);
            if (team == pass.prefs.teams.end() || team->second.gone) continue;
            std::vector<Workspace> attached;
            // Several workspaces can be attached to one team board, and the records are offered to
            // each of their folders.
            for (const auto& workspace : workspaces) {
                if (workspace.teamBoard == group.board_id && !excluded.contains(workspace.id)) attached.push_back(workspace);
            }
            if (attached.empty()) {
                // With no workspace attached the records are not parked; the mark has the feed
                // read again once one is.
                state.tasks_refetch.insert(group.reference());
                continue;
            }
            apply_to_workspaces(attached, state, pass, group, records);
        }
    }
    // Has to come last, because the loop above parks records again and may go past the limits.
    cap_parked(state);
}

// Merges the pass's copy of the preferences into a fresh load, since the user may have changed a
// switch or a team while the pass ran. Saving the copy as it stands would undo that.
void apply_task_results(Emitter& events, const std::string& account_key, const TaskSidePass& pass) {
    Prefs merged;
    {
        std::lock_guard lock(task_sync_lock());
        merged = load_task_sync_state(account_key);
        for (const auto& [id, ours] : pass.prefs.boards) {
            auto loaded = merged.boards.find(id);
            if (loaded == merged.boards.end()) {
                merged.boards[id] = ours;
                continue;
            }
            const auto loaded_at = parse_sync_time(loaded->second.at);
            const auto our_at = parse_sync_time(ours.at);
            // The newer choice stays: a switch flipped at 10:05 survives a pass that loaded its
            // copy at 10:00. A stored time that can't be read doesn't protect its entry.
            if (loaded_at && (!our_at || *our_at < *loaded_at)) continue;
            if (loaded->second.at == ours.at && loaded->second.sync == ours.sync) {
                // Same choice on both sides, so sent stays true once either copy has it; otherwise
                // the switch would look unsent again.
                loaded->second.sent = loaded->second.sent || ours.sent;
            } else {
                loaded->second = ours;
            }
        }
        for (const auto& [id, team] : pass.prefs.teams) put_team_board(merged, id, team);
        merged.supported = pass.prefs.supported;
        merged.unsupportedAt = pass.prefs.unsupportedAt;
        save_task_sync_state(merged);
    }
    {
        // This block must end before the status is built, because build_task_sync_status locks the
        // same mutex and std::mutex can't be locked twice by one thread.
        auto& cell = task_sync_run_state();
        std::lock_guard lock(cell.lock);
        auto& run = cell.state;
        if (pass.support == TaskSupport::unsupported) run.probe_time = pass.prefs.unsupportedAt;
        else if (pass.push_accepted) run.probe_time.reset();
        // A pass that learned nothing leaves the earlier answer in place. Once support_set is
        // true, the status takes support from here and not from the file.
        if (pass.support != TaskSupport::unknown) {
            run.support = pass.support;
            run.support_set = true;
        }
        run.last_run_ok = pass.last_run_ok;
        // Replaces the list instead of adding to it, so a workspace whose folder has since been
        // chosen drops off.
        run.needs_folder.assign(pass.needs_folder.begin(), pass.needs_folder.end());
    }
    // The page marks board writes as not yet synced until a status tells it that a run which
    // started after them went well: every run's outcome goes to it.
    emit_task_sync_changed(events, build_task_sync_status(&merged));
    if (!pass.changed_roots.empty()) {
        events.emit("tasks-changed", Json{{"roots", std::vector<std::string>(pass.changed_roots.begin(), pass.changed_roots.end())}});
    }
}

}  // namespace caldrow
