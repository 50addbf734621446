// The task boards' side of a sync pass: the run's decision whether the task collections take
// part, the task pushes and how their failures are judged, the pulled task-side records sorted
// by board, and the boards' closing step.

#include <algorithm>
#include <chrono>

#include <nlohmann/json.hpp>

#include "auth/auth_state.h"
#include "core/events.h"
#include "support/ascii_case.h"
#include "support/strict_json.h"
#include "support/timestamp.h"
#include "sync/pass.h"
#include "sync/task_side.h"
#include "task_sync/sync_side.h"
#include "task_sync/task_side.h"
#include "workspace/store.h"

namespace caldrow {
namespace {

// Runs the task collections' part of one sync pass for the sync engine. The constructor loads the
// account's saved preferences and decides whether the collections take part; push then plans and
// sends local changes, collect sorts pulled records, and apply hands the sorted groups to the
// merge. The steps share one TaskSidePass, whose working copy of the preferences changes along the
// way until finish passes it on with the findings. Pulled team board and switch records change
// that copy at once, while task records wait in pulled_ until apply.
constexpr std::int64_t kRetryUnsupportedSeconds = 86'399;

std::int64_t now_seconds() { return now_millis() / 1000; }

PushBody task_push_body(const std::string& device, const std::vector<TaskChange>& batch) {
    PushBody body{device, {}};
    for (const auto& c : batch) body.changes.push_back({c.collection, c.recordId, c.deleted, c.payload, c.clientUpdatedAt});
    return body;
}

// The text in `what` must already be lower case, since just the message is lowered here. A missing
// message counts as no match.
bool contains_lower(const std::optional<std::string>& message, std::string_view what) {
    if (!message) return false;
    return ascii_lower(*message).find(what) != std::string::npos;
}

class BoardsTaskSide final : public SyncTaskSide {
public:
    // The two locks are taken one after the other, not nested, so no lock order arises between
    // them. For rejected collections with a probe_time of 1,000, a pass at second 87,399 still
    // stays out and one at 87,400 takes part again; without a probe_time they take part.
    BoardsTaskSide(std::string account, WorkspaceStore& store, Emitter& events)
        : account_(std::move(account)), store_(store), events_(events) {
        {
            std::lock_guard lock(task_sync_lock());
            pass_.prefs = load_task_sync_state(account_);
        }
        pass_.pass_time = now_sync_time();
        auto& cell = task_sync_run_state();
        std::lock_guard lock(cell.lock);
        auto& run = cell.state;
        // The saved preferences seed the shared support value just while support_set is false. An
        // unsupportedAt outranks supported if both are present.
        if (!run.support_set) {
            run.support = pass_.prefs.unsupportedAt ? TaskSupport::unsupported
                          : pass_.prefs.supported   ? TaskSupport::supported
                                                    : TaskSupport::unknown;
            run.support_set = true;
        }
        run.last_run_started = now_millis();
        // Collections the service rejected are tried again once a day has passed.
        pass_.takes_part = !(run.support == TaskSupport::unsupported && run.probe_time &&
                             now_seconds() - *run.probe_time <= kRetryUnsupportedSeconds);
        // The pass starts with no finding of its own, so a value remembered by the run state is
        // not taken for something this pass learned.
        pass_.support = TaskSupport::unknown;
    }

    void push(SyncPass& pass) override {
        // Planning runs even if the collections stay out of the pass, because it also fills
        // vanished_keys and the unconfirmed deletions that the pass carries on to the pull half.
        TaskPushPlan plan = collect_all_task_changes(store_, pass.state, pass_);
        // These tasks left their folder without a deletion mark, so they are not sent as
        // deletions. Forgetting their records and setting the cursor back to 0 lets the next pull
        // bring them in again.
        if (!pass_.vanished_keys.empty()) {
            for (const auto& key : pass_.vanished_keys) pass.state.records.erase(key);
            pass.state.cursor = 0;
            pass.state.tasks_repull = true;
        }
        if (!pass_.takes_part) return;
        const TaskPushSender send = [&](const std::vector<TaskChange>& batch) -> ApiResult<std::uint64_t> {
            auto answer = push_changes(pass.auth, task_push_body(pass.device, batch));
            if (!answer) return std::unexpected(answer.error());
            // A negative count becomes 0 before the cast; otherwise -1 would turn into a huge
            // unsigned number.
            return static_cast<std::uint64_t>(std::max(0, answer->applied));
        };
        for (const auto& batch : batch_task_changes(std::move(plan.personal))) {
            auto pushed = push_task_changes(batch, pass.state, pass_, send);
            // The first failure ends the personal batches but not the team boards below. Batches
            // accepted before it stay recorded.
            if (!pushed) {
                judge_personal_failure(pushed.error());
                break;
            }
        }
        for (auto& [board, changes] : plan.teams) {
            for (const auto& batch : batch_task_changes(std::move(changes))) {
                auto pushed = push_task_changes(batch, pass.state, pass_, send);
                if (pushed) continue;
                // A 403 or 404 concerns access to this one board and does not mark the run as
                // failed; other errors do. Either way just this board's remaining batches are
                // dropped, and the next board is still tried.
                if (pushed.error().status != 403 && pushed.error().status != 404) pass_.last_run_ok = false;
                break;
            }
        }
        pushed = static_cast<std::int32_t>(pass_.pushed);
    }

    void collect(const RemoteRecord& record, SyncPass& pass) override {
        // This device's own changes come back in the feed and are skipped, except in a full pull,
        // where they are needed to rebuild what is missing here.
        if (!full_pull && record.updatedByDevice == pass.device) return;
        if (record.collection == "boards") return collect_team_board(record);
        const TaskRecordId id = split_task_record_id(record.recordId);
        if (record.collection == kBoardTasksCollection) {
            if (id.kind == TaskRecordId::Kind::task) add(BoardGroupKey::Kind::team, id, record);
        } else if (record.collection == kTasksCollection) {
            if (id.kind == TaskRecordId::Kind::task) add(BoardGroupKey::Kind::personal, id, record);
            else if (id.kind == TaskRecordId::Kind::board_only) collect_switch(id.board, record);
        }
    }

    void apply(SyncPass& pass) override {
        // The flag is copied before the merge because the merge sees just pass_. The groups are
        // emptied afterwards so that a further pull in the same pass does not apply them twice.
        pass_.full_pull = full_pull;
        sync_board_tasks(store_, pass.state, pass_, pulled_, gone_);
        pulled_.clear();
        gone_.clear();
        applied = pass_.applied;
    }

    void initial_pull_failed() override { pass_.last_run_ok = false; }

    void finish() override { apply_task_results(events_, account_, pass_); }

private:
    // On a 400 or 422 the message decides: an unknown collection, or a message naming no size
    // problem, marks the collections unsupported, while "too large" or "too many" just fails the
    // run. Unknown collection is tested first and wins if both texts occur. Other statuses fail
    // the run and leave support alone.
    void judge_personal_failure(const ApiError& error) {
        if (error.status == 400 || error.status == 422) {
            const bool unknown_collection = contains_lower(error.message, "unknown sync collection");
            if (!unknown_collection &&
                (contains_lower(error.message, "too large") || contains_lower(error.message, "too many"))) {
                pass_.last_run_ok = false;
                return;
            }
            pass_.support = TaskSupport::unsupported;
            pass_.prefs.unsupportedAt = now_seconds();
            pass_.prefs.supported = false;
            return;
        }
        pass_.last_run_ok = false;
    }

    void add(BoardGroupKey::Kind kind, const TaskRecordId& id, const RemoteRecord& record) {
        // Records are keyed by task within their board, so a later record for the same task
        // replaces the earlier one.
        pulled_[BoardGroupKey{kind, id.board}][id.task] =
            PulledTask{record.deleted, record.payload, record.clientUpdatedAt, pass_.pass_time};
    }

    void collect_team_board(const RemoteRecord& record) {
        const std::string& board = record.recordId;
        if (!is_record_id(board)) return;
        std::optional<Json> payload;
        if (!record.deleted && record.payload) {
            auto parsed = parse_strict(*record.payload);
            if (parsed) payload = std::move(*parsed);
        }
        // A deleted record, a missing payload and one that does not parse all count as the board
        // being gone. So does a schemaVersion above 1, whose layout this code does not read.
        bool gone = !payload;
        if (payload && payload->is_object()) {
            auto v = payload->find("schemaVersion");
            if (v != payload->end() && v->is_number_integer() && !v->is_number_float() && v->get<std::int64_t>() > 1) gone = true;
        }
        if (gone) {
            gone_.insert(board);
            TeamBoard entry;
            // The known entry is the starting point, so the board's name and owner survive after
            // it is gone.
            if (auto it = pass_.prefs.teams.find(board); it != pass_.prefs.teams.end()) entry = it->second;
            entry.gone = true;
            entry.rev = record.revision;
            put_team_board(pass_.prefs, board, entry);
            return;
        }
        auto text = [&](const Json& object, const char* key) {
            auto it = object.is_object() ? object.find(key) : object.end();
            return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
        };
        TeamBoard entry;
        entry.name = text(*payload, "name");
        entry.role = text(*payload, "role");
        if (auto owner = payload->find("owner"); owner != payload->end() && owner->is_object()) {
            entry.ownerName = text(*owner, "name");
            entry.ownerEmail = text(*owner, "email");
        }
        if (auto people = payload->find("people"); people != payload->end() && people->is_number_integer() &&
                                                    !people->is_number_float() && people->get<std::int64_t>() >= 0) {
            entry.people = static_cast<std::uint32_t>(people->get<std::int64_t>());
        }
        entry.rev = record.revision;
        // A live record undoes an earlier gone record for the same board collected since the last
        // apply, so the last one in the feed counts.
        gone_.erase(board);
        put_team_board(pass_.prefs, board, entry);
    }

    void collect_switch(const std::string& workspace, const RemoteRecord& record) {
        if (record.deleted || !record.payload) return;
        auto parsed = parse_strict(*record.payload);
        if (!parsed || !parsed->is_object()) return;
        auto sync = parsed->find("sync");
        if (sync == parsed->end() || !sync->is_boolean()) return;
        const std::string stamp = record.clientUpdatedAt.value_or(pass_.pass_time);
        if (auto local = pass_.prefs.boards.find(workspace); local != pass_.prefs.boards.end()) {
            const auto at = parse_timestamp(local->second.at);
            const auto theirs = parse_timestamp(stamp);
            // The local switch stays just if both times parse and the pulled one is older. On
            // equal times, or if either cannot be read, the pulled value wins.
            if (at && theirs && *theirs < *at) return;
        }
        // The last value marks the switch as sent, which keeps the next plan from pushing the
        // pulled setting back.
        pass_.prefs.boards[workspace] = BoardPref{sync->get<bool>(), stamp, true};
    }

    std::string account_;
    WorkspaceStore& store_;
    Emitter& events_;
    TaskSidePass pass_;
    PulledTaskGroups pulled_;
    std::set<std::string> gone_;
};

}  // namespace

std::unique_ptr<SyncTaskSide> make_boards_task_side(const std::string& account, WorkspaceStore& store, Emitter& events) {
    return std::make_unique<BoardsTaskSide>(account, store, events);
}

}  // namespace caldrow
