// The task side of a sync pass: collecting and pushing task records, applying pulled ones.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fakes/recording_emitter.h"
#include "support/temp_home.h"
#include "support/test_files.h"
#include "task_sync/task_side.h"
#include "tasks/board_files.h"
#include "tasks/task_json.h"
#include "workspace/store.h"
#include "workspace/sync_payload.h"

namespace caldrow {
namespace {

using namespace caldrow::testing;
namespace fs = std::filesystem;

// The task half of a sync pass runs here against a workspace store and board files in temporary
// folders, with hand-built pulled records and lambdas in place of the server. SyncState carries
// what lasts between passes: exchanged records, parked records, refetch marks and the cursor.
// TaskSidePass holds one pass's preferences and results. Collecting compares board files with the
// exchanged records, pushing updates both objects, sync_board_tasks applies or parks what was
// pulled, and apply_task_results merges the pass into the stored preferences. This constant is the
// fixed "now", so dates can be compared exactly.
constexpr const char* kSidePassTime = "2026-12-17T12:00:00.000000";

class TaskSide : public ::testing::Test {
protected:
    TaskSide() {
        // The members, TempHome among them, are built before this body runs, so the store is
        // loaded with the temporary home already in place.
        store = load_workspace_store();
        pass.pass_time = kSidePassTime;
    }
    fs::path folder(const std::string& name) {
        const fs::path path = dir.path() / name;
        fs::create_directories(path);
        return path;
    }
    // By default the folder goes into localCwd, the one chosen on this machine; local = false puts
    // it into cwd, as for a workspace whose record names its folder. The return type is void
    // because ASSERT_TRUE can't be used in a function that returns a value.
    void add_workspace(const std::string& id, const fs::path& cwd, bool shared = true, bool local = true,
                       std::optional<std::string> team = std::nullopt) {
        ASSERT_TRUE(change_workspaces(*store, [&](WorkspaceMap& records) -> Result<void> {
            Workspace w;
            w.id = id;
            w.name = id;
            (local ? w.localCwd : w.cwd) = cwd.string();
            w.syncShared = shared;
            w.teamBoard = team;
            // The count before insertion gives positions 0, 1, 2 in the order of adding.
            w.position = static_cast<std::int64_t>(records.size());
            records[id] = w;
            return {};
        }));
    }
    // The final true makes the writer leave a deletion mark in local.json for each id in removed,
    // as a user's deletion does. CollectingChanges relies on that mark to tell a deleted task from
    // one that merely vanished.
    void write_board(const fs::path& root, const std::string& list, const std::vector<std::string>& removed = {}) {
        auto files = task_files_from_list(Json::parse(list));
        ASSERT_TRUE(files);
        ASSERT_TRUE(write_task_board(root / ".caldrow", root / ".caldrow" / "tasks", *files, removed, std::nullopt, true));
    }
    // The record is dated an hour before the pass. The last field is when it began to wait; by
    // default that is the pass time, so it is not expired unless a test passes an older date.
    static Parked pulled_record(std::string since = kSidePassTime) {
        return Parked{false, R"({"title":"From afar"})", "2026-12-17T11:00:00.000000", std::move(since)};
    }
    std::map<std::string, TaskChange> by_id(const std::vector<TaskChange>& changes) {
        std::map<std::string, TaskChange> out;
        // Keyed by record id so that tests don't depend on the plan's order. emplace keeps the
        // first entry for a repeated id, so sizes count distinct ids.
        for (const auto& c : changes) out.emplace(c.recordId, c);
        return out;
    }

    TempHome home;
    TempDir dir;
    std::unique_ptr<WorkspaceStore> store;
    SyncState state;
    TaskSidePass pass;
};

TEST_F(TaskSide, RecordIds) {
    using K = TaskRecordId::Kind;
    // A task id needs exactly one colon with text on both sides, and a 65-character task part is
    // too long. Without a colon the id names the board itself, as the switch record does.
    const std::vector<std::pair<std::string, K>> cases = {
        {"b1:t1", K::task}, {"b1", K::board_only}, {"b1:", K::invalid}, {":t1", K::invalid},
        {"b1:t1:x", K::invalid}, {"b1:" + std::string(65, 't'), K::invalid}};
    for (const auto& [id, kind] : cases) EXPECT_EQ(split_task_record_id(id).kind, kind) << id;
    auto parked = split_parked_key("boardTasks/b1:t1");
    ASSERT_TRUE(parked);
    // The collection before the slash decides the kind of group: boardTasks is a team board, whose
    // reference carries the "team:" prefix also used in tasks_refetch. A key without a task part,
    // or from another collection, gives nothing.
    EXPECT_EQ(parked->group.reference(), "team:b1");
    EXPECT_FALSE(split_parked_key("tasks/w1"));
    EXPECT_FALSE(split_parked_key("hosts/w1:t1"));
}

TEST_F(TaskSide, CollectingChanges) {
    const fs::path root = folder("p");
    add_workspace("w1", root);
    // Sync is on since June and the switch has not been sent, so the plan must also carry a record
    // for the board itself.
    pass.prefs.boards["w1"] = BoardPref{true, "2026-06-01T00:00:00.000000", false};
    write_board(root, R"([{"id":"old","updatedAt":"2026-01-01T00:00:00Z"},{"id":"same"},{"id":"edited","v":2},{"id":"gone"}])",
                {"gone"});
    // The file is there but can't be parsed. It has an exchanged record below and must still count
    // as neither edited, deleted nor vanished, or a half-written file would remove the task
    // elsewhere.
    write_text(root / ".caldrow" / "tasks" / "broken.json", "{");
    // The hash is taken of the task without schemaVersion, which is added only to the sent
    // payload. It matches here, so "same" is not in the plan; the small numbers below stand for
    // hashes that don't match.
    state.records["tasks/w1:same"] = {record_hash(R"({"id":"same"})"), "2026-02-01T00:00:00.000000", false};
    state.records["tasks/w1:edited"] = {1, "2026-02-01T00:00:00.000000", false};
    state.records["tasks/w1:gone"] = {2, "2026-02-01T00:00:00.000000", false};
    state.records["tasks/w1:broken"] = {3, "2026-02-01T00:00:00.000000", false};
    // There is a record but no file and no deletion mark. That is no proof of a deletion, so the
    // key is only listed in vanished_keys and nothing is sent for it.
    state.records["tasks/w1:vanished"] = {4, "2026-02-01T00:00:00.000000", false};
    state.records["tasks/dead:t1"] = {5, "2026-02-01T00:00:00.000000", false};
    ASSERT_TRUE(change_workspaces_and_bookkeeping(*store, [](WorkspaceMap&, Bookkeeping& b) -> Result<void> {
        // The workspace is absent from the store but listed as deleted, so its exchanged tasks go
        // out as deletions dated with the pass.
        b.deleted["dead"] = 1;
        return {};
    }));

    const auto plan = collect_all_task_changes(*store, state, pass);
    auto changes = by_id(plan.personal);
    // The five are the switch record, old, edited, gone and dead:t1; same, broken and vanished
    // stay out.
    ASSERT_EQ(changes.size(), 5u);
    // The switch record, never sent yet.
    EXPECT_EQ(*changes.at("w1").payload, R"({"schemaVersion":1,"sync":true})");
    // New and older than the switch-on: dated at the switch-on.
    EXPECT_EQ(changes.at("w1:old").clientUpdatedAt, "2026-06-01T00:00:00.000000");
    EXPECT_EQ(*changes.at("w1:old").payload, R"({"id":"old","schemaVersion":1,"updatedAt":"2026-01-01T00:00:00Z"})");
    // Changed without a newer updatedAt: one microsecond after the last exchange.
    EXPECT_EQ(changes.at("w1:edited").clientUpdatedAt, "2026-02-01T00:00:00.000001");
    EXPECT_TRUE(changes.at("w1:gone").deleted);
    EXPECT_TRUE(changes.at("dead:t1").deleted);
    EXPECT_EQ(changes.at("dead:t1").clientUpdatedAt, kSidePassTime);
    EXPECT_EQ(pass.vanished_keys, std::vector<std::string>{"tasks/w1:vanished"});
    // Deletions stay in this set until a push is accepted, which empties it further down.
    EXPECT_EQ(pass.unconfirmed_deletions, (std::set<std::string>{"tasks/dead:t1", "tasks/w1:gone"}));

    // An accepted push records all of it and clears the deletion mark.
    int sent = 0;
    // Stands in for the server: it counts what it gets and reports the whole batch as accepted.
    auto applied = push_task_changes(plan.personal, state, pass, [&](const std::vector<TaskChange>& batch) -> ApiResult<std::uint64_t> {
        sent += static_cast<int>(batch.size());
        return batch.size();
    });
    ASSERT_TRUE(applied);
    EXPECT_EQ(sent, 5);
    EXPECT_EQ(pass.pushed, 5u);
    EXPECT_TRUE(pass.prefs.boards["w1"].sent);
    EXPECT_TRUE(pass.prefs.supported);
    // A sent deletion drops its exchanged record, so the next pass has nothing left to delete.
    EXPECT_FALSE(state.records.contains("tasks/w1:gone"));
    EXPECT_FALSE(state.records.contains("tasks/dead:t1"));
    // The date that was sent is kept, June, and not the task's own January one.
    EXPECT_EQ(state.records["tasks/w1:old"].updated_at, "2026-06-01T00:00:00.000000");
    EXPECT_TRUE(pass.unconfirmed_deletions.empty());
    EXPECT_TRUE(read_deletion_marks(read_local_json(root / ".caldrow")).empty());

    // Nothing changed since: nothing to push but what vanished.
    TaskSidePass again;
    again.pass_time = kSidePassTime;
    // The sent flag of the switch lives in the preferences. Without carrying them over, the new
    // pass would not know w1's switch had gone out.
    again.prefs = pass.prefs;
    EXPECT_TRUE(collect_all_task_changes(*store, state, again).personal.empty());

    // A failed push records nothing.
    write_board(root, R"([{"id":"fresh"}])");
    auto plan2 = collect_all_task_changes(*store, state, again);
    auto failed = push_task_changes(plan2.personal, state, again, [](const auto&) -> ApiResult<std::uint64_t> {
        return std::unexpected(ApiError::failure("nope", std::nullopt, 500));
    });
    EXPECT_FALSE(failed);
    // Without a record, "fresh" still counts as new, so a later pass can send it again.
    EXPECT_FALSE(state.records.contains("tasks/w1:fresh"));
}

TEST_F(TaskSide, WhichBoardsTakePart) {
    const fs::path p1 = folder("p1"), p2 = folder("p2"), p3 = folder("p3"), p4 = folder("p4");
    // Each of the four boards holds a task "t", but only two reach the plan: "off" with deletions
    // and "team" with its task.
    add_workspace("off", p1);
    add_workspace("unshared", p2, false);
    add_workspace("git", p3);
    add_workspace("team", p4, false, true, "tb");
    for (const auto& root : {p1, p2, p3, p4}) write_board(root, R"([{"id":"t"}])");
    // With the shared .gitignore in the board folder the board is left out of the plan, although
    // its workspace is shared.
    write_text(p3 / ".caldrow" / ".gitignore", std::string(kSharedGitignore));
    pass.prefs.boards["off"] = BoardPref{false, "2026-06-01T00:00:00.000000", true};
    pass.prefs.teams["tb"] = TeamBoard{"T", "owner", "", "", 1, false, 0};
    // Switching a board off withdraws what was exchanged: a and b go out as deletions. The task
    // "t" on disk was never sent, so it is not mentioned, and the switch itself is already marked
    // sent.
    state.records["tasks/off:a"] = {1, "x", false};
    state.records["tasks/off:b"] = {2, "x", false};

    const auto plan = collect_all_task_changes(*store, state, pass);
    auto personal = by_id(plan.personal);
    EXPECT_EQ(personal.size(), 2u);
    EXPECT_TRUE(personal.at("off:a").deleted && personal.at("off:b").deleted);
    ASSERT_EQ(plan.teams.size(), 1u);
    // Team changes are grouped by team id, not workspace id, and a workspace that isn't shared
    // personally still takes part through its team.
    ASSERT_EQ(plan.teams.at("tb").size(), 1u);
    EXPECT_EQ(plan.teams.at("tb")[0].collection, "boardTasks");
    // A team task without updatedAt, pushed the first time, is dated with the pass.
    EXPECT_EQ(plan.teams.at("tb")[0].clientUpdatedAt, kSidePassTime);
}

TEST_F(TaskSide, Batches) {
    std::vector<TaskChange> small(450, TaskChange{"b:t", "x", std::string("{}"), "tasks", false, MarkSwitchSent{"b"}});
    auto batches = batch_task_changes(small);
    // At most 200 changes go into a batch, so 450 split into 200, 200 and 50.
    ASSERT_EQ(batches.size(), 3u);
    EXPECT_EQ(batches[0].size(), 200u);
    EXPECT_EQ(batches[2].size(), 50u);
    std::vector<TaskChange> big(5, TaskChange{"b:t", "x", std::string(200'000, 'x'), "tasks", false, MarkSwitchSent{"b"}});
    batches = batch_task_changes(big);
    // Here size decides, not count: four payloads make 800,000 characters and fit, while a fifth
    // would make 1,000,000 and opens a second batch.
    ASSERT_EQ(batches.size(), 2u);
    EXPECT_EQ(batches[0].size(), 4u);
    EXPECT_TRUE(batch_task_changes({}).empty());
}

TEST_F(TaskSide, PulledRecordsWaitForTheirBoard) {
    PulledTaskGroups pulled;
    // No workspace "w1" exists yet, so the record can't be written anywhere and is parked under
    // its collection, board and task.
    pulled[{BoardGroupKey::Kind::personal, "w1"}]["t1"] = pulled_record();
    sync_board_tasks(*store, state, pass, pulled, {});
    EXPECT_TRUE(state.tasks_parked.contains("tasks/w1:t1"));

    // The workspace arrives with a folder chosen here: the waiting record is applied.
    const fs::path root = folder("p");
    add_workspace("w1", root);
    sync_board_tasks(*store, state, pass, {}, {});
    EXPECT_TRUE(state.tasks_parked.empty());
    // The exchanged record takes the pulled record's 11:00, not the pass time of 12:00.
    EXPECT_EQ(state.records.at("tasks/w1:t1").updated_at, "2026-12-17T11:00:00.000000");
    EXPECT_EQ(pass.applied, 1u);
    EXPECT_EQ(pass.changed_roots, std::set<std::string>{root.string()});
    EXPECT_EQ(Json::parse(read_text(root / ".caldrow" / "tasks" / "t1.json"))["title"], "From afar");
}

TEST_F(TaskSide, RecordsGoIntoFoldersThatAreHereAndWaitForTheOthers) {
    // A workspace made here names its folder in cwd: that folder is its board's place.
    const fs::path made_here = folder("made-here");
    add_workspace("w1", made_here, true, false);
    // One from another machine whose folder is not on this one.
    const fs::path elsewhere = dir.path() / "not-here";
    // This folder is deliberately never created. The path alone must not be taken as permission to
    // make it.
    add_workspace("w2", elsewhere, true, false);
    PulledTaskGroups pulled;
    pulled[{BoardGroupKey::Kind::personal, "w1"}]["t1"] = pulled_record();
    pulled[{BoardGroupKey::Kind::personal, "w2"}]["t2"] = pulled_record();
    sync_board_tasks(*store, state, pass, pulled, {});

    EXPECT_EQ(Json::parse(read_text(made_here / ".caldrow" / "tasks" / "t1.json"))["title"], "From afar");
    EXPECT_TRUE(state.records.contains("tasks/w1:t1"));
    EXPECT_EQ(pass.changed_roots, std::set<std::string>{made_here.string()});
    // Nothing is made where the folder isn't: the record waits, and the board is named for the page.
    EXPECT_FALSE(fs::exists(elsewhere));
    EXPECT_TRUE(state.tasks_parked.contains("tasks/w2:t2"));
    EXPECT_FALSE(state.tasks_parked.contains("tasks/w1:t1"));
    EXPECT_EQ(pass.needs_folder, std::set<std::string>{"w2"});
    // Parking and marking go together: the record waits, and the mark asks for the board to be
    // read again once it has a folder.
    EXPECT_TRUE(state.tasks_refetch.contains("w2"));

    // The user points the workspace at its folder here: the waiting record goes in, and the
    // board is read again from the feed for whatever was dropped meanwhile.
    const fs::path chosen = folder("chosen");
    ASSERT_TRUE(change_workspaces(*store, [&](WorkspaceMap& records) -> Result<void> {
        // localCwd takes precedence over cwd, which still names the missing folder.
        records["w2"].localCwd = chosen.string();
        return {};
    }));
    // A cursor other than zero lets the check below show that it was really set back to the start
    // of the feed.
    state.cursor = 42;
    // needs_folder is gathered per pass, so a fresh pass shows whether w2 is still short of a
    // folder.
    TaskSidePass next;
    next.pass_time = kSidePassTime;
    sync_board_tasks(*store, state, next, {}, {});
    EXPECT_TRUE(fs::exists(chosen / ".caldrow" / "tasks" / "t2.json"));
    EXPECT_TRUE(state.tasks_parked.empty());
    EXPECT_TRUE(next.needs_folder.empty());
    EXPECT_FALSE(state.tasks_refetch.contains("w2"));
    EXPECT_TRUE(state.tasks_repull);
    EXPECT_EQ(state.cursor, 0);
}

TEST_F(TaskSide, DroppedGroups) {
    add_workspace("off", folder("a"));
    add_workspace("unshared", folder("b"), false);
    pass.prefs.boards["off"] = BoardPref{false, "x", true};
    PulledTaskGroups pulled;
    pulled[{BoardGroupKey::Kind::personal, "off"}]["t"] = pulled_record();
    pulled[{BoardGroupKey::Kind::personal, "unshared"}]["t"] = pulled_record();
    pulled[{BoardGroupKey::Kind::team, "unknown"}]["t"] = pulled_record();
    // None of the three groups may wait: one board is switched off, one workspace isn't shared,
    // and one team isn't in the preferences. Their records are dropped without being parked or
    // applied.
    sync_board_tasks(*store, state, pass, pulled, {});
    EXPECT_TRUE(state.tasks_parked.empty());
    EXPECT_TRUE(state.records.empty());
}

TEST_F(TaskSide, TeamBoardsWithoutAWorkspaceAreReadAgainOnceAttached) {
    pass.prefs.teams["tb"] = TeamBoard{"T", "member", "", "", 2, false, 0};
    state.records["boardTasks/left:x"] = {1, "x", false};
    state.tasks_parked["boardTasks/left:y"] = pulled_record();
    PulledTaskGroups pulled;
    pulled[{BoardGroupKey::Kind::team, "tb"}]["t"] = pulled_record();
    // The last argument names teams that were left: their exchanged and parked records are both
    // erased. The team "tb" is still known but has no workspace here.
    sync_board_tasks(*store, state, pass, pulled, {"left"});
    EXPECT_TRUE(state.tasks_parked.empty());
    EXPECT_TRUE(state.records.empty());
    // Unlike a personal record, one for an unattached team isn't parked; only the need to read the
    // board again is noted.
    EXPECT_EQ(state.tasks_refetch, std::set<std::string>{"team:tb"});

    const fs::path a = folder("a"), b = folder("b");
    add_workspace("w1", a, false, true, "tb");
    // Two workspaces attached to one team each get the task in their own folder, yet share a
    // single exchanged record keyed by the team.
    add_workspace("w2", b, false, true, "tb");
    state.cursor = 99;
    sync_board_tasks(*store, state, pass, pulled, {});
    EXPECT_TRUE(state.tasks_refetch.empty());
    EXPECT_TRUE(state.tasks_repull);
    EXPECT_EQ(state.cursor, 0);
    EXPECT_EQ(pass.changed_roots, (std::set<std::string>{a.string(), b.string()}));
    EXPECT_TRUE(state.records.contains("boardTasks/tb:t"));
}

TEST_F(TaskSide, WaitingRecordsExpireAndAreCapped) {
    // Measured against the pass time, this one has waited 31 days and one second and expires; the
    // young one has waited about 27 and a half days and stays.
    state.tasks_parked["tasks/w1:old"] = pulled_record("2026-11-16T11:59:59.000000");
    state.tasks_parked["tasks/w1:young"] = pulled_record("2026-11-20T00:00:00.000000");
    sync_board_tasks(*store, state, pass, {}, {});
    EXPECT_EQ(state.tasks_parked.size(), 1u);
    EXPECT_TRUE(state.tasks_refetch.contains("w1"));  // the expired one is read again later

    // A clean state drops the young record left above, so the count below is exact.
    state = SyncState{};
    PulledTaskGroups pulled;
    for (int i = 0; i < 5000; ++i) pulled[{BoardGroupKey::Kind::personal, "w1"}]["t" + std::to_string(i)] = pulled_record();
    // This makes 5,001 waiting records, one over the cap. It has waited longest, since December 1
    // against December 17, so it is the one to go, and its board is marked for reading again.
    state.tasks_parked["tasks/w2:first"] = pulled_record("2026-12-01T00:00:00.000000");
    sync_board_tasks(*store, state, pass, pulled, {});
    EXPECT_EQ(state.tasks_parked.size(), 5000u);
    EXPECT_FALSE(state.tasks_parked.contains("tasks/w2:first"));
    EXPECT_TRUE(state.tasks_refetch.contains("w2"));
}

TEST_F(TaskSide, LargeWaitingRecords) {
    Json task{{"id", "t"}, {"events", Json::array()}};
    for (int i = 0; i < 2000; ++i) task["events"].push_back({{"text", std::string(90, 'e')}});
    Parked many_events = pulled_record();
    many_events.payload = task.dump();
    ASSERT_GT(many_events.payload->size(), 131'072u);
    // Too large to park whole at over 131,072 characters, the record is shortened to fit by
    // dropping events and still waits.
    park_task_record(state, {BoardGroupKey::Kind::personal, "w1"}, "t", many_events);
    ASSERT_TRUE(state.tasks_parked.contains("tasks/w1:t"));
    EXPECT_LE(state.tasks_parked["tasks/w1:t"].payload->size(), 131'072u);

    Parked plain = pulled_record();
    // There are no events to drop, so the record can't be shortened. It isn't parked, and the
    // board is read again later instead.
    plain.payload = Json{{"text", std::string(200'000, 'x')}}.dump();
    park_task_record(state, {BoardGroupKey::Kind::personal, "w2"}, "t", plain);
    EXPECT_FALSE(state.tasks_parked.contains("tasks/w2:t"));
    EXPECT_TRUE(state.tasks_refetch.contains("w2"));
}

TEST_F(TaskSide, ClosingStep) {
    reset_task_sync_run_state();
    RecordingEmitter events;
    Prefs stored;
    stored.account = "id:1";
    stored.boards["w1"] = BoardPref{false, "2026-12-17T12:00:05.000000", false};  // switched during the pass
    stored.boards["w2"] = BoardPref{true, "2026-12-01T00:00:00.000000", false};
    save_task_sync_state(stored);

    // The pass worked from the preferences as they were at its start, with w1 still on. The stored
    // switch is newer, so it must survive the merge; w2 has the same date on both sides, so its
    // sent flag is taken over.
    pass.prefs.boards["w1"] = BoardPref{true, "2026-12-01T00:00:00.000000", true};
    pass.prefs.boards["w2"] = BoardPref{true, "2026-12-01T00:00:00.000000", true};
    pass.prefs.teams["tb"] = TeamBoard{"T", "", "", "", 1, false, 4};
    pass.support = TaskSupport::supported;
    pass.push_accepted = true;
    pass.changed_roots = {"/b", "/a"};
    apply_task_results(events, "id:1", pass);

    const Prefs merged = load_task_sync_state("id:1");
    EXPECT_FALSE(merged.boards.at("w1").sync);
    EXPECT_TRUE(merged.boards.at("w2").sent);
    EXPECT_EQ(merged.teams.at("tb").rev, 4);
    const auto changed = events.named("tasks-changed");
    ASSERT_EQ(changed.size(), 1u);
    // The roots come out of a set, so the page gets them sorted whatever the order of insertion.
    EXPECT_EQ(changed[0].payload, R"({"roots":["/a","/b"]})");
    EXPECT_EQ(build_task_sync_status(&merged).support, TaskSupport::supported);

    // Every run's outcome reaches the page, so that it can tell which board writes it covered.
    TaskSidePass quiet;
    quiet.last_run_ok = false;
    apply_task_results(events, "id:1", quiet);
    // A pass that changed no folder adds no second tasks-changed event.
    EXPECT_EQ(events.named("tasks-changed").size(), 1u);
    const auto statuses = events.named("task-sync-changed");
    ASSERT_EQ(statuses.size(), 2u);
    EXPECT_EQ(Json::parse(statuses[0].payload)["lastRunOk"], true);
    EXPECT_EQ(Json::parse(statuses[1].payload)["lastRunOk"], false);
    // The quiet pass has no preferences of its own, and that must not wipe the stored ones: w1 is
    // still off.
    EXPECT_EQ(Json::parse(statuses[1].payload)["off"], Json::array({"w1"}));
}

}  // namespace
}  // namespace caldrow
