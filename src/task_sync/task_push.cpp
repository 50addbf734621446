// The push half of the task side: which boards take part, their tasks as change-feed records,
// the changes since the last exchange, batches, and what is recorded once a batch is accepted.

#include <mutex>

#include <nlohmann/json.hpp>

#include "support/ids.h"
#include "sync/feed.h"
#include "support/timestamp.h"
#include "task_sync/task_side.h"
#include "tasks/board_files.h"
#include "tasks/board_lock.h"
#include "tasks/board_root.h"
#include "tasks/task_json.h"
#include "workspace/store.h"
#include "workspace/sync_payload.h"

namespace caldrow {
namespace {

// Turns the local boards into change-feed records and keeps account of what the service accepted.
// collect_all_task_changes builds the plan from switches, boards and deleted workspaces, using
// collect_task_changes to compare each board's tasks with the hashes in SyncState. The plan's
// lists are then cut into batches, and push_task_changes sends one batch at a time. Each change
// carries an after_push value saying what to record, and that is applied just once its batch was
// accepted, so a failed batch leaves its changes to be collected again.
constexpr std::size_t kRecordIdLimit = 128;
constexpr std::size_t kBatchChanges = 200;
constexpr std::size_t kBatchBytes = 921'600;
constexpr std::size_t kChangeOverhead = 256;

std::vector<std::string> keys_with_prefix(const SyncState& state, const std::string& prefix) {
    std::vector<std::string> keys;
    for (const auto& [key, _] : state.records) {
        if (key.starts_with(prefix)) keys.push_back(key);
    }
    // Sorting gives the same order of changes for the same state, whatever order the records are
    // stored in.
    std::sort(keys.begin(), keys.end());
    return keys;
}

// Removes the deletion marks of pushed deletions from each board's local.json.
void clear_pushed_marks(const std::map<std::string, std::vector<std::string>>& by_root) {
    for (const auto& [root, ids] : by_root) {
        // The lock covers both the read and the write of local.json, so another writer holding it
        // cannot slip a mark in between and lose it. It is taken anew for each board.
        std::lock_guard lock(board_write_lock());
        auto paths = task_board_paths(root);
        if (!paths) continue;
        const Json local = read_local_json(paths->board);
        auto marks = read_deletion_marks(local);
        std::size_t removed = 0;
        for (const auto& id : ids) removed += marks.erase(id);
        // The file is written just if a mark was really removed. A mark that stays behind sends
        // nothing by itself, because deletions are collected from remembered record keys.
        if (removed > 0) (void)write_local_json(paths->board, store_deletion_marks(local, marks));
    }
}

}  // namespace

Json TaskChange::to_push_json() const {
    Json change{{"collection", collection}, {"recordId", recordId}, {"deleted", deleted}};
    // A deletion has no payload, and then the key is left out instead of being sent as null.
    if (payload) change["payload"] = *payload;
    change["clientUpdatedAt"] = clientUpdatedAt;
    return change;
}

// Works in two directions: tasks in the snapshot that are new or changed become upserts, and
// remembered keys without a task become deletions or vanished keys. The state is just read here;
// its entries change after an accepted push.
void collect_task_changes(const BoardGroupKey& board, const std::string& root, const BoardForSync& snapshot,
                          const std::optional<std::string>& enabled_at, const SyncState& state,
                          TaskSidePass& pass, std::vector<TaskChange>& out) {
    const std::string prefix = board.prefix();
    const auto known = keys_with_prefix(state, prefix);
    const auto enabled = enabled_at ? parse_sync_time(*enabled_at) : std::nullopt;
    for (const auto& [task_id, task] : snapshot.tasks) {
        const std::string record_id = board.board_id + ":" + task_id;
        if (record_id.size() > kRecordIdLimit) {
            ++pass.skipped;
            continue;
        }
        const std::string key = std::string(board.collection()) + "/" + record_id;
        // The hash is taken from the task as it stands on disk, before schemaVersion is added or
        // the record is fitted to the limit. The next pass hashes the same form, so an unchanged
        // task compares equal and is not sent again.
        const std::uint64_t hash = record_hash(compact_json_object_text(task));
        auto meta = state.records.find(key);
        if (meta != state.records.end() && meta->second.hash == hash) continue;
        Json with_schema = task;
        with_schema["schemaVersion"] = 1;
        auto payload = fit_task_record(std::move(with_schema), kTaskPayloadLimit);
        // A task that cannot be fitted is counted and passed over, without holding up the others.
        if (!payload) {
            ++pass.skipped;
            continue;
        }
        std::optional<std::int64_t> own;
        if (auto it = task.find("updatedAt"); it != task.end() && it->is_string()) own = parse_sync_time(it->get<std::string>());
        // The time sent must be later than the one last sent, even if the task's own updatedAt did
        // not move. With 5000 sent last and an own time of 4000, the change goes out as 5001; an
        // own time of 7000 is used as it is.
        std::optional<std::int64_t> floor;
        if (meta != state.records.end()) {
            if (auto last = parse_sync_time(meta->second.updated_at)) floor = *last + 1;
        } else {
            // A task sent for the first time is dated no earlier than the moment the board's
            // switch was set: own time 4000 and switch time 6000 give 6000.
            floor = enabled;
        }
        std::string time;
        // INT64_MIN stands in for whichever time is missing, so the other one wins the max.
        // Without either, the pass time is used.
        if (own || floor) time = format_sync_time(std::max(own.value_or(INT64_MIN), floor.value_or(INT64_MIN)));
        else time = pass.pass_time;
        out.push_back(TaskChange{record_id, time, std::move(payload), board.collection(), false,
                                 RememberRecord{key, time, hash}});
    }
    for (const auto& key : known) {
        const std::string task_id = key.substr(prefix.size());
        // A task whose file is broken still exists, so its record is left alone; treating it as
        // absent would delete it for everyone or fetch it again.
        if (snapshot.tasks.contains(task_id) || snapshot.broken.contains(task_id)) continue;
        // Just a deletion mark turns an absent task into a deletion. Without one, the caller
        // forgets the key and pulls the task again.
        if (snapshot.deleted.contains(task_id)) {
            out.push_back(task_change_for_key(key, pass.pass_time, root, task_id));
        } else {
            pass.vanished_keys.push_back(key);
        }
    }
}

// Splits at the first slash: "boardTasks/b1:t1" gives record "b1:t1" in boardTasks. Another
// collection name, or a key without a slash, falls back to tasks. With no root and task given, an
// accepted push clears the record but touches no local.json.
TaskChange task_change_for_key(const std::string& key, const std::string& time,
                               const std::optional<std::string>& root, const std::optional<std::string>& task) {
    const auto slash = key.find('/');
    const std::string collection =
        slash != std::string::npos && key.substr(0, slash) == kBoardTasksCollection ? kBoardTasksCollection : kTasksCollection;
    const std::string record_id = slash == std::string::npos ? key : key.substr(slash + 1);
    return TaskChange{record_id, time, std::nullopt, collection, true, ClearDeletionMark{key, root, task}};
}

std::vector<std::vector<TaskChange>> batch_task_changes(std::vector<TaskChange> changes) {
    std::vector<std::vector<TaskChange>> batches;
    std::vector<TaskChange> current;
    std::size_t size = 0;
    for (auto& change : changes) {
        const std::size_t cost = kChangeOverhead + (change.payload ? change.payload->size() : 0);
        // A batch closes before the change that would exceed a limit. With payloads of 300,000
        // bytes, each costs 300,256, so three make 900,768 and the fourth opens a new batch. The
        // check for an empty batch lets a single oversized change go alone instead of closing a
        // batch with nothing in it.
        if (!current.empty() && (current.size() >= kBatchChanges || size + cost > kBatchBytes)) {
            batches.push_back(std::move(current));
            current.clear();
            size = 0;
        }
        current.push_back(std::move(change));
        size += cost;
    }
    if (!current.empty()) batches.push_back(std::move(current));
    return batches;
}

TaskPushPlan collect_all_task_changes(const WorkspaceStore& store, const SyncState& state, TaskSidePass& pass) {
    TaskPushPlan plan;
    for (const auto& [board, pref] : pass.prefs.boards) {
        // A switch is sent until one push of it is accepted; then MarkSwitchSent stops it here.
        if (pref.sent) continue;
        const std::string payload = pref.sync ? R"({"schemaVersion":1,"sync":true})" : R"({"schemaVersion":1,"sync":false})";
        // The record id is the bare board id, with no task part, which is how the pulling side
        // tells a switch from a task.
        plan.personal.push_back(TaskChange{board, pref.at, payload, kTasksCollection, false, MarkSwitchSent{board}});
    }

    std::set<std::string> teams_seen;
    for (const auto& workspace : list_workspaces_sorted(store)) {
        if (!is_valid_id(workspace.id)) continue;
        BoardGroupKey board;
        std::optional<std::string> enabled_at;
        std::vector<TaskChange>* out = &plan.personal;
        // The team board must be known in the preferences and not gone. Otherwise the workspace
        // falls through to the personal branch, where it also needs syncShared.
        const bool team = workspace.teamBoard && is_valid_id(*workspace.teamBoard) &&
                          pass.prefs.teams.contains(*workspace.teamBoard) &&
                          !pass.prefs.teams.at(*workspace.teamBoard).gone;
        if (team) {
            // One folder speaks for a team board; a second workspace on it would send the same records.
            if (!teams_seen.insert(*workspace.teamBoard).second) continue;
            board = {BoardGroupKey::Kind::team, *workspace.teamBoard};
            // Adding further boards to a std::map does not move its values, so the pointer stays
            // good. A board without changes leaves an empty list, which yields no batches.
            out = &plan.teams[board.board_id];
        } else {
            if (!workspace.syncShared) continue;
            board = {BoardGroupKey::Kind::personal, workspace.id};
            auto pref = pass.prefs.boards.find(workspace.id);
            // Switching a board off withdraws what was sent for it: each remembered task goes out
            // as a deletion, while the local files stay. Once accepted, the keys are gone from the
            // state and later passes send nothing.
            if (pref != pass.prefs.boards.end() && !pref->second.sync) {
                for (const auto& key : keys_with_prefix(state, board.prefix())) {
                    plan.personal.push_back(task_change_for_key(key, pass.pass_time, std::nullopt, std::nullopt));
                }
                continue;
            }
            if (pref != pass.prefs.boards.end()) enabled_at = pref->second.at;
        }
        auto root = board_root(workspace);
        // A board without a folder, shared via git or not readable is passed over before the
        // comparison, so its absent tasks are not mistaken for vanished or deleted ones.
        if (!root || board_shared_via_git(*root)) continue;
        auto snapshot = read_board_for_sync(*root);
        if (!snapshot) continue;
        collect_task_changes(board, *root, *snapshot, enabled_at, state, pass, *out);
    }

    std::map<std::string, std::int64_t> deleted;
    {
        // The map is copied so that the lock is not held while the records are scanned.
        std::lock_guard lock(store.bookkeeping_lock);
        deleted = store.bookkeeping.deleted;
    }
    const std::string personal_prefix = std::string(kTasksCollection) + "/";
    std::vector<std::string> keys;
    for (const auto& [key, _] : state.records) {
        if (!key.starts_with(personal_prefix)) continue;
        auto id = split_task_record_id(std::string_view(key).substr(personal_prefix.size()));
        // Just task records count here; a key with a bare board id is not turned into a deletion.
        if (id.kind == TaskRecordId::Kind::task && deleted.contains(id.board)) keys.push_back(key);
    }
    std::sort(keys.begin(), keys.end());
    for (const auto& key : keys) plan.personal.push_back(task_change_for_key(key, pass.pass_time, std::nullopt, std::nullopt));

    pass.unconfirmed_deletions.clear();
    auto note_deletions = [&](const std::vector<TaskChange>& changes) {
        for (const auto& change : changes) {
            // The rebuilt key must equal the key in ClearDeletionMark, because push_task_changes
            // erases by that one after the batch is accepted.
            if (change.deleted) pass.unconfirmed_deletions.insert(change.collection + "/" + change.recordId);
        }
    };
    note_deletions(plan.personal);
    for (const auto& [_, changes] : plan.teams) note_deletions(changes);
    return plan;
}

ApiResult<std::uint64_t> push_task_changes(const std::vector<TaskChange>& batch, SyncState& state,
                                           TaskSidePass& pass, const TaskPushSender& send) {
    auto applied = send(batch);
    // On an error nothing below runs, so state, preferences and deletion marks stay as they were.
    if (!applied) return applied;
    // One accepted batch proves that the service knows the task collections, so an earlier
    // rejection is cleared.
    pass.prefs.supported = true;
    pass.prefs.unsupportedAt.reset();
    pass.support = TaskSupport::supported;
    pass.push_accepted = true;
    pass.pushed += *applied;
    std::map<std::string, std::vector<std::string>> marks_by_root;
    for (const auto& change : batch) {
        std::visit(
            [&](const auto& after) {
                using T = std::decay_t<decltype(after)>;
                if constexpr (std::is_same_v<T, RememberRecord>) {
                    state.records[after.key] = RecordMeta{after.hash, after.updated_at, false};
                } else if constexpr (std::is_same_v<T, MarkSwitchSent>) {
                    if (auto pref = pass.prefs.boards.find(after.board); pref != pass.prefs.boards.end()) {
                        pref->second.sent = true;
                    }
                } else {
                    state.records.erase(after.key);
                    pass.unconfirmed_deletions.erase(after.key);
                    // Marks are gathered by folder, so each local.json is read and written at most
                    // once per batch. Deletions without a folder have no mark to clear.
                    if (after.root && after.task) marks_by_root[*after.root].push_back(*after.task);
                }
            },
            change.after_push);
    }
    clear_pushed_marks(marks_by_root);
    return applied;
}

// Looks just at the workspace records and keeps the order of the given ids; the variant below also
// takes task records into account.
std::vector<std::string> workspaces_without_record(const std::vector<std::string>& workspace_ids,
                                                   const SyncState& state) {
    std::vector<std::string> ids;
    for (const auto& id : workspace_ids) {
        if (!state.records.contains("workspaces/" + id)) ids.push_back(id);
    }
    return ids;
}

std::vector<std::string> workspace_ids_without_records(const std::vector<std::string>& workspace_ids,
                                                       const SyncState& state) {
    std::vector<std::string> ids;
    for (const auto& id : workspace_ids) {
        if (state.records.contains("workspaces/" + id)) continue;
        // The closing colon keeps ids apart that start alike: "tasks/w1:" matches "tasks/w1:t1"
        // but not "tasks/w10:t1".
        const std::string prefix = std::string(kTasksCollection) + "/" + id + ":";
        const bool has_tasks = std::any_of(state.records.begin(), state.records.end(),
                                           [&](const auto& entry) { return entry.first.starts_with(prefix); });
        if (!has_tasks) ids.push_back(id);
    }
    return ids;
}

}  // namespace caldrow
