#pragma once
// The task-sync preferences of the signed-in account ("task-sync.json" in the data folder): the
// user's sync switch per workspace board, the team boards the account belongs to, and whether
// the account service takes task records. Also the run state the sync run keeps about its task
// side, and the status the page shows ("task-sync-changed").

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/json.h"

namespace caldrow {

class Emitter;

struct BoardPref {
    bool sync = true;
    std::string at;  // sync time format
    bool sent = false;
};

struct TeamBoard {
    std::string name;
    std::string role;
    std::string ownerName;
    std::string ownerEmail;
    std::uint32_t people = 0;
    bool gone = false;
    std::int64_t rev = 0;
};

struct Prefs {
    std::optional<std::string> account;
    std::map<std::string, BoardPref> boards;  // workspace id -> switch
    std::optional<std::int64_t> unsupportedAt;  // seconds since the epoch
    bool supported = false;
    std::map<std::string, TeamBoard> teams;  // team board id -> entry
};

enum class TaskSupport { unknown, supported, unsupported };

struct TaskSyncRunState {
    bool support_set = false;
    TaskSupport support = TaskSupport::unknown;
    std::optional<std::int64_t> last_run_started;  // milliseconds
    bool last_run_ok = true;
    std::optional<std::int64_t> probe_time;  // seconds
    // Workspaces whose pulled task records wait because their folder is not on this machine.
    std::vector<std::string> needs_folder;
};

struct TaskSyncStatus {
    TaskSupport support = TaskSupport::unknown;
    std::vector<std::string> off;
    std::vector<std::pair<std::string, TeamBoard>> teams;
    std::optional<std::int64_t> lastRunStarted;
    bool lastRunOk = true;
    std::vector<std::string> needsFolder;

    Json to_json() const;
};

// Every load-change-save of "task-sync.json" holds this lock.
std::mutex& task_sync_lock();

// The process-wide run state of the task side, behind its own lock.
struct TaskSyncRunStateCell {
    std::mutex lock;
    TaskSyncRunState state;
};
TaskSyncRunStateCell& task_sync_run_state();
// Back to the start-up values (sign-out).
void reset_task_sync_run_state();

std::string_view task_support_name(TaskSupport support);

Prefs load_task_sync_state(const std::string& account_key);
void save_task_sync_state(const Prefs& prefs);
// Serialised the way the file holds them (pretty, member order of the file).
std::string prefs_text(const Prefs& prefs);

TaskSyncStatus build_task_sync_status(const Prefs* prefs);
void emit_task_sync_changed(Emitter& events, const TaskSyncStatus& status);

// Stores `board` under `board_id` (rev raised from the old entry), or with none marks the old
// entry gone; then saves and emits "task-sync-changed".
void update_team_board_entry(Emitter& events, const std::string& account_key, const std::string& board_id,
                             const std::optional<TeamBoard>& board);

// Stores `entry` unless the stored entry's rev is higher.
void put_team_board(Prefs& prefs, const std::string& board_id, const TeamBoard& entry);

class Dispatcher;
void register_task_sync_commands(Dispatcher& dispatcher);

}  // namespace caldrow
