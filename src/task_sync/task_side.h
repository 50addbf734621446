#pragma once
// The task side of a sync pass: task records pushed to the change feed, pulled task records
// applied to board folders (or kept waiting for their board), and the closing step after the
// run saved its state. The sync pass owns SyncState and the TaskSidePass and calls these.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "auth/api_error.h"
#include "support/json.h"
#include "support/result.h"
#include "sync/state.h"
#include "task_sync/prefs.h"

namespace caldrow {

class Emitter;
class WorkspaceStore;

inline constexpr const char* kTasksCollection = "tasks";
inline constexpr const char* kBoardTasksCollection = "boardTasks";

// A record id of the task collections: "board:task", a bare board id, or neither.
struct TaskRecordId {
    enum class Kind { task, board_only, invalid };
    Kind kind = Kind::invalid;
    std::string board;
    std::string task;
};
TaskRecordId split_task_record_id(std::string_view record_id);

// One board as the feed sees it: a workspace's own board or a team board.
struct BoardGroupKey {
    enum class Kind { personal, team };
    Kind kind = Kind::personal;
    std::string board_id;

    const char* collection() const { return kind == Kind::team ? kBoardTasksCollection : kTasksCollection; }
    // collection "/" board id ":"
    std::string prefix() const;
    // The board id, or "team:" and the board id.
    std::string reference() const;
    auto operator<=>(const BoardGroupKey&) const = default;
};

// A pulled task record waiting for the task side; the shape of Parked.
using PulledTask = Parked;
using PulledTaskGroups = std::map<BoardGroupKey, std::map<std::string, PulledTask>>;

// The values of one pass that the task side reads and changes. The pass fills the inputs.
struct TaskSidePass {
    std::string pass_time;  // sync time format, taken when the task side starts
    Prefs prefs;            // the pass's working copy
    bool takes_part = true;
    bool full_pull = false;
    // Findings of this pass.
    TaskSupport support = TaskSupport::unknown;
    bool last_run_ok = true;
    bool push_accepted = false;
    // Counts.
    std::uint64_t pushed = 0;
    std::uint64_t applied = 0;
    std::uint64_t skipped = 0;
    // Record keys of deletions collected in this pass that the service has not accepted yet.
    std::set<std::string> unconfirmed_deletions;
    // Record keys whose task left its board without a deletion mark.
    std::vector<std::string> vanished_keys;
    // Board folders the merge wrote.
    std::set<std::string> changed_roots;
    // Workspaces whose records wait because their folder is not on this machine.
    std::set<std::string> needs_folder;
};

// ---- Push half.

struct BoardForSync {
    std::map<std::string, Json> tasks;  // task id -> task object
    std::set<std::string> broken;
    std::set<std::string> deleted;
};
Result<BoardForSync> read_board_for_sync(const std::filesystem::path& root);

struct RememberRecord {
    std::string key;
    std::string updated_at;
    std::uint64_t hash = 0;
};
struct ClearDeletionMark {
    std::string key;
    std::optional<std::string> root;
    std::optional<std::string> task;
};
struct MarkSwitchSent {
    std::string board;
};
using AfterPush = std::variant<RememberRecord, ClearDeletionMark, MarkSwitchSent>;

struct TaskChange {
    std::string recordId;
    std::string clientUpdatedAt;
    std::optional<std::string> payload;
    std::string collection;
    bool deleted = false;
    AfterPush after_push;

    // The PushChange of the push body: {"collection","recordId","deleted","payload","clientUpdatedAt"}.
    Json to_push_json() const;
};

void collect_task_changes(const BoardGroupKey& board, const std::string& root, const BoardForSync& snapshot,
                          const std::optional<std::string>& enabled_at, const SyncState& state,
                          TaskSidePass& pass, std::vector<TaskChange>& out);
TaskChange task_change_for_key(const std::string& key, const std::string& time,
                               const std::optional<std::string>& root, const std::optional<std::string>& task);
std::vector<std::vector<TaskChange>> batch_task_changes(std::vector<TaskChange> changes);

// Everything the task side wants to push in this pass, in the pass's order: the switch records,
// the personal boards and the deletions of deleted workspaces in one list; each team board
// apart. Also fills pass.vanished_keys and replaces pass.unconfirmed_deletions.
struct TaskPushPlan {
    std::vector<TaskChange> personal;
    std::map<std::string, std::vector<TaskChange>> teams;  // team board id -> changes
};
TaskPushPlan collect_all_task_changes(const WorkspaceStore& store, const SyncState& state, TaskSidePass& pass);

// Sends one batch and answers the service's "applied" count, or the push error unchanged.
using TaskPushSender = std::function<ApiResult<std::uint64_t>(const std::vector<TaskChange>& batch)>;
// Pushes one batch through `send`; on success records what was sent (state, pass, local.json).
ApiResult<std::uint64_t> push_task_changes(const std::vector<TaskChange>& batch, SyncState& state,
                                           TaskSidePass& pass, const TaskPushSender& send);

std::vector<std::string> workspaces_without_record(const std::vector<std::string>& workspace_ids,
                                                   const SyncState& state);
std::vector<std::string> workspace_ids_without_records(const std::vector<std::string>& workspace_ids,
                                                       const SyncState& state);

// ---- Pull half.

struct TaskApplied {
    std::string updated_at;
    std::uint64_t hash = 0;
    bool counted = false;
};
struct TaskDeleted {
    bool counted = false;
};
struct TaskKeepParked {};
struct TaskIgnored {};
using TaskOutcomeKind = std::variant<TaskApplied, TaskDeleted, TaskKeepParked, TaskIgnored>;
struct TaskOutcome {
    std::string task_id;
    TaskOutcomeKind kind;
};

// Merges one group's records into one board folder; answers whether the board was written.
Result<bool> merge_board(const std::filesystem::path& root, const BoardGroupKey& group,
                         const std::map<std::string, Parked>& records,
                         const std::set<std::string>& unconfirmed_deletions, const std::string& pass_time,
                         std::vector<TaskOutcome>& outcomes);

struct ParkedKey {
    BoardGroupKey group;
    std::string task;
};
std::optional<ParkedKey> split_parked_key(std::string_view key);
void park_task_record(SyncState& state, const BoardGroupKey& group, const std::string& task_id, Parked record);

// After each pull of a pass: applies, keeps or drops the pulled and waiting task records.
void sync_board_tasks(const WorkspaceStore& store, SyncState& state, TaskSidePass& pass,
                      const PulledTaskGroups& pulled, const std::set<std::string>& boards_left_behind);

// After the run saved its state (same account still signed in): merges the pass's preferences
// into "task-sync.json", records the findings in the run state, emits "tasks-changed".
void apply_task_results(Emitter& events, const std::string& account_key, const TaskSidePass& pass);

}  // namespace caldrow
