/*
 * Keeps the account's task-sync preferences on disk and combines them with the in-memory run state
 * into the status sent to the page. Changes follow one path: take task_sync_lock, load the file,
 * alter the copy, save it, release the lock, then build and emit the status from that copy.
 * Loading and saving do not lock by themselves, so the caller must hold the lock across both or a
 * concurrent change is lost. The run state has its own lock, which build_task_sync_status takes
 * after the preferences lock has been released.
 */
#include "task_sync/prefs.h"

#include <filesystem>

#include <nlohmann/json.hpp>

#include "auth/session.h"
#include "core/atomic_write.h"
#include "core/command.h"
#include "core/data_dir.h"
#include "core/data_file.h"
#include "core/events.h"
#include "support/ids.h"
#include "support/pretty_json.h"
#include "support/strict_json.h"
#include "support/timestamp.h"
#include "task_sync/sync_side.h"

namespace caldrow {
namespace {

std::filesystem::path prefs_path() { return app_data_dir() / "task-sync.json"; }

// One entry of "boards"; none when it lacks "sync" or "at" or has a wrong type.
std::optional<BoardPref> read_board_pref(const Json& value) {
    if (!value.is_object()) return std::nullopt;
    auto sync = value.find("sync");
    auto at = value.find("at");
    if (sync == value.end() || !sync->is_boolean() || at == value.end() || !at->is_string()) return std::nullopt;
    BoardPref pref{sync->get<bool>(), at->get<std::string>(), false};
    if (auto sent = value.find("sent"); sent != value.end()) {
        // A "sent" of the wrong type rejects the entry, and with it the whole file, while a
        // missing "sent" just reads as false.
        if (!sent->is_boolean()) return std::nullopt;
        pref.sent = sent->get<bool>();
    }
    return pref;
}

// Starts from the TeamBoard defaults, so a member the entry leaves out keeps its default; a reason
// from the reader turns the entire entry down.
std::optional<TeamBoard> read_team_board(const Json& value) {
    if (!value.is_object()) return std::nullopt;
    TeamBoard team;
    auto reason = FieldReader(value, "struct TeamBoard")
                      .optional("name", team.name)
                      .optional("role", team.role)
                      .optional("ownerName", team.ownerName)
                      .optional("ownerEmail", team.ownerEmail)
                      .optional("people", team.people)
                      .optional("gone", team.gone)
                      .optional("rev", team.rev)
                      .reason();
    if (reason) return std::nullopt;
    return team;
}

// The stored preferences; none when the file is missing or damaged anywhere (a key given twice,
// a switch without "sync" or "at", a member of the wrong type): a damaged file counts as absent
// as a whole, never as the part of it that still reads.
std::optional<Prefs> read_prefs_file() {
    auto text = read_remade_data_file(prefs_path());
    if (!text) return std::nullopt;
    auto parsed = parse_strict(*text);
    if (!parsed) return std::nullopt;
    Json value = std::move(*parsed);
    // The preferences may also be stored as an array, where position stands in for the member
    // name. For example ["a", {}, null, true] becomes account "a", no boards, no unsupportedAt and
    // supported true, then goes through the same checks as an object.
    if (value.is_array()) {
        // The order here gives each array position its meaning, so reordering the names would
        // misread stored arrays.
        static constexpr const char* kKeys[] = {"account", "boards", "unsupportedAt", "supported", "teams"};
        // Four items means "teams" was left out. The upper bound also keeps the loop index inside
        // kKeys.
        if (value.size() < 4 || value.size() > 5) return std::nullopt;
        Json object = Json::object();
        for (std::size_t i = 0; i < value.size(); ++i) object[kKeys[i]] = value[i];
        value = std::move(object);
    }
    if (!value.is_object()) return std::nullopt;
    Prefs prefs;
    auto reason = FieldReader(value, "struct Prefs")
                      .optional("account", prefs.account)
                      .optional("unsupportedAt", prefs.unsupportedAt)
                      .optional("supported", prefs.supported)
                      .reason();
    if (reason) return std::nullopt;
    // Missing and null both leave the map empty; another non-object type makes the file count as
    // damaged.
    if (auto boards = value.find("boards"); boards != value.end() && !boards->is_null()) {
        if (!boards->is_object()) return std::nullopt;
        for (const auto& [id, entry] : boards->items()) {
            auto pref = read_board_pref(entry);
            if (!pref) return std::nullopt;
            prefs.boards[id] = std::move(*pref);
        }
    }
    if (auto teams = value.find("teams"); teams != value.end() && !teams->is_null()) {
        if (!teams->is_object()) return std::nullopt;
        for (const auto& [id, entry] : teams->items()) {
            auto team = read_team_board(entry);
            if (!team) return std::nullopt;
            prefs.teams[id] = std::move(*team);
        }
    }
    return prefs;
}

Json team_json(const TeamBoard& team) {
    return Json{{"name", team.name},     {"role", team.role},       {"ownerName", team.ownerName},
                {"ownerEmail", team.ownerEmail}, {"people", team.people}, {"gone", team.gone},
                {"rev", team.rev}};
}

// Sync times are counted in microseconds, hence the factor on the millisecond clock.
std::string now_sync_time() { return format_sync_time(now_millis() * 1000); }

Result<Json> task_sync_status(AuthState& auth) {
    const auto key = account_key(auth);
    // Signed out, the status carries just the run state, with no board lists and no folders waited
    // for.
    if (!key) return build_task_sync_status(nullptr).to_json();
    Prefs prefs;
    {
        std::lock_guard lock(task_sync_lock());
        prefs = load_task_sync_state(*key);
    }
    return build_task_sync_status(&prefs).to_json();
}

Result<Json> task_sync_set_board(AuthState& auth, Emitter& events, std::string workspace_id, bool sync) {
    if (!is_valid_id(workspace_id)) return fail("not a workspace");
    const auto key = account_key(auth);
    if (!key) return fail("not signed in");
    Prefs prefs;
    {
        std::lock_guard lock(task_sync_lock());
        prefs = load_task_sync_state(*key);
        // Replaces the whole entry with a fresh time and clears sent. The new time lets
        // apply_task_results prefer this choice over the older copy held by a sync pass that was
        // already running.
        prefs.boards[workspace_id] = BoardPref{sync, now_sync_time(), false};
        save_task_sync_state(prefs);
    }
    const TaskSyncStatus status = build_task_sync_status(&prefs);
    emit_task_sync_changed(events, status);
    return status.to_json();
}

}  // namespace

std::mutex& task_sync_lock() {
    // A function-local static is built once, on first use, even when several threads arrive
    // together.
    static std::mutex lock;
    return lock;
}

TaskSyncRunStateCell& task_sync_run_state() {
    static TaskSyncRunStateCell cell;
    return cell;
}

void reset_task_sync_run_state() {
    auto& cell = task_sync_run_state();
    std::lock_guard lock(cell.lock);
    // Assigns the state inside the cell and not the cell itself, because its mutex can't be
    // replaced while others may wait on it.
    cell.state = TaskSyncRunState{};
}

std::string_view task_support_name(TaskSupport support) {
    switch (support) {
        case TaskSupport::supported: return "supported";
        case TaskSupport::unsupported: return "unsupported";
        case TaskSupport::unknown: break;
    }
    return "unknown";
}

// Preferences stored for a different account are never handed over: the caller gets fresh ones,
// and the file keeps its old content until the next save. A file that names no account is adopted
// by the account passed in. The caller holds task_sync_lock when it means to save the result.
Prefs load_task_sync_state(const std::string& account_key) {
    auto stored = read_prefs_file();
    if (!stored || (stored->account && *stored->account != account_key)) {
        Prefs fresh;
        fresh.account = account_key;
        return fresh;
    }
    stored->account = account_key;
    return std::move(*stored);
}

std::string prefs_text(const Prefs& prefs) {
    Json boards = Json::object();
    for (const auto& [id, pref] : prefs.boards) boards[id] = Json{{"sync", pref.sync}, {"at", pref.at}, {"sent", pref.sent}};
    Json value{{"account", prefs.account ? Json(*prefs.account) : Json(nullptr)},
               {"boards", std::move(boards)},
               {"unsupportedAt", prefs.unsupportedAt ? Json(*prefs.unsupportedAt) : Json(nullptr)},
               {"supported", prefs.supported}};
    // "teams" is left out when there are none, which the reader takes as an empty map.
    if (!prefs.teams.empty()) {
        Json teams = Json::object();
        for (const auto& [id, team] : prefs.teams) teams[id] = team_json(team);
        value["teams"] = std::move(teams);
    }
    return write_pretty(value);
}

// Best effort: if the folders can't be made or the write fails, the caller isn't told and carries
// on with its copy in memory, while the next load sees what the file still holds.
void save_task_sync_state(const Prefs& prefs) {
    if (!create_data_folders(app_data_dir())) return;
    (void)write_file_atomic(prefs_path(), prefs_text(prefs), 0600);
}

// Answers known from a run in this process win over the file. Without such an answer a stored
// unsupportedAt means unsupported, even if supported is also true, and after that the supported
// flag decides between supported and unknown. With null prefs the run state is used even when
// support_set is false, which gives its start value unknown.
TaskSyncStatus build_task_sync_status(const Prefs* prefs) {
    TaskSyncStatus status;
    {
        auto& cell = task_sync_run_state();
        std::lock_guard lock(cell.lock);
        const auto& run = cell.state;
        if (!prefs || run.support_set) {
            status.support = run.support;
        } else if (prefs->unsupportedAt) {
            status.support = TaskSupport::unsupported;
        } else {
            status.support = prefs->supported ? TaskSupport::supported : TaskSupport::unknown;
        }
        status.lastRunStarted = run.last_run_started;
        status.lastRunOk = run.last_run_ok;
        if (prefs) status.needsFolder = run.needs_folder;
    }
    if (prefs) {
        for (const auto& [id, pref] : prefs->boards) {
            // Lists just the boards switched off. A board with no entry counts as on, as it does
            // in sync_board_tasks.
            if (!pref.sync) status.off.push_back(id);
        }
        for (const auto& [id, team] : prefs->teams) {
            if (!team.gone) status.teams.emplace_back(id, team);
        }
    }
    return status;
}

// Both gone and rev stay out of the page's data: gone teams were already filtered out when the
// status was built, and rev serves merging alone.
Json TaskSyncStatus::to_json() const {
    Json teams_json = Json::array();
    for (const auto& [id, team] : teams) {
        teams_json.push_back(Json{{"id", id},
                                  {"name", team.name},
                                  {"role", team.role},
                                  {"ownerName", team.ownerName},
                                  {"ownerEmail", team.ownerEmail},
                                  {"people", team.people}});
    }
    return Json{{"support", task_support_name(support)},
                {"off", off},
                {"teams", std::move(teams_json)},
                {"lastRunStarted", lastRunStarted ? Json(*lastRunStarted) : Json(nullptr)},
                {"lastRunOk", lastRunOk},
                {"needsFolder", needsFolder}};
}

void emit_task_sync_changed(Emitter& events, const TaskSyncStatus& status) {
    events.emit("task-sync-changed", status.to_json());
}

void update_team_board_entry(Emitter& events, const std::string& account_key, const std::string& board_id,
                             const std::optional<TeamBoard>& board) {
    Prefs prefs;
    {
        std::lock_guard lock(task_sync_lock());
        prefs = load_task_sync_state(account_key);
        auto old = prefs.teams.find(board_id);
        // The rev comes from the stored entry, not from the board passed in: a first entry gets 0,
        // and one stored at 3 becomes 4. That rise lets put_team_board tell this change from an
        // older copy still held by a sync pass.
        const std::int64_t rev = old == prefs.teams.end() ? 0 : old->second.rev + 1;
        // Marking a board gone keeps its old name, role and people. If nothing was stored, an
        // empty entry is saved as gone.
        TeamBoard entry = board ? *board : (old == prefs.teams.end() ? TeamBoard{} : old->second);
        entry.gone = !board;
        entry.rev = rev;
        prefs.teams[board_id] = std::move(entry);
        save_task_sync_state(prefs);
    }
    // Emitted after the lock is released, from the local copy, so event handling never runs under
    // the preferences lock.
    emit_task_sync_changed(events, build_task_sync_status(&prefs));
}

void put_team_board(Prefs& prefs, const std::string& board_id, const TeamBoard& entry) {
    auto old = prefs.teams.find(board_id);
    // At equal revs the incoming entry wins. If a pass holds rev 4 and the file has moved on to 5,
    // the file's entry stays.
    if (old != prefs.teams.end() && old->second.rev > entry.rev) return;
    prefs.teams[board_id] = entry;
}

void register_task_sync_commands(Dispatcher& dispatcher) {
    async_command(dispatcher, "task_sync_status", {}, task_sync_status);
    // The names listed here are the command's arguments, in the order of the handler's last two
    // parameters.
    async_command(dispatcher, "task_sync_set_board", {"workspaceId", "sync"}, task_sync_set_board);
    install_sign_out_reset(reset_task_sync_run_state);
    install_task_side_maker(make_boards_task_side);
}

}  // namespace caldrow
