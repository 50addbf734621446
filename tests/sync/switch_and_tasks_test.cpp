/*
 * Follows the parts of a sync run beyond plain workspaces: the hold on pushes after an account
 * switch, board preferences, and tasks written as files under a workspace's folder. Records are
 * either pushed straight to the fake feed as if by machine a, or made through the app's own
 * commands. Machine b then syncs, and the test looks at its files, events and task status. Task
 * sync also keeps state for the whole process, which most task tests reset first so that nothing
 * carries over from an earlier one.
 */
#include "machines.h"

#include "auth/session.h"
#include "support/test_files.h"
#include "sync/feed.h"
#include "sync/hold.h"
#include "task_sync/prefs.h"
#include "workspace/sync_payload.h"

namespace caldrow::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kStamp = "2026-01-01T00:00:00.000000";

// What another computer of the account sends, straight to the feed.
void push_from_a(SyncTestMachine& a, std::vector<PushChange> changes) {
    // Goes around a's stores and its sync state, so a itself knows nothing of these records. They
    // carry a's device id, which makes them another computer's changes to b.
    auto answer = push_changes(*a.auth, PushBody{a.device, std::move(changes)});
    ASSERT_TRUE(answer) << answer.error().text();
}

PushChange task_record(const std::string& workspace, const std::string& task, const std::string& title) {
    // The record id joins workspace and task with a colon, such as w1:t1. A tasks record whose id
    // has no colon is a board's sync switch instead.
    return {"tasks", workspace + ":" + task, false, Json{{"id", task}, {"num", 1}, {"title", title}}.dump(), kStamp};
}

// A workspace of `m` whose folder (made under the machine's folder) is on that machine.
fs::path put_workspace_with_folder(SyncTestMachine& m, const std::string& id, const std::string& name, bool shared) {
    const fs::path folder = m.dir.path() / name;
    // The folder must exist before the sync, since tasks are written only where the workspace's
    // folder is found.
    fs::create_directories(folder);
    Workspace w = shared_workspace(id, name, 1'800'000'000'000);
    w.cwd = folder.string();
    // Overrides the true that shared_workspace sets.
    w.syncShared = shared;
    m.put(w);
    return folder;
}

void write_one_task(SyncTestMachine& m, const fs::path& root, const std::string& id, const std::string& title) {
    const Json board{{"version", 1}, {"nextNum", 2}, {"tasks", Json::array({{{"id", id}, {"num", 1}, {"title", title}}})}};
    const Reply wrote = m.app.call("tasks_write", {{"root", root.string()}, {"json", board.dump()}, {"removed", Json::array()}, {"syncRev", nullptr}});
    ASSERT_TRUE(wrote.ok) << wrote.error();
}

Json task_status(SyncTestMachine& m) {
    const Reply reply = m.app.call("task_sync_status");
    // The function returns a value, so ASSERT, which returns nothing, can't be used here.
    EXPECT_TRUE(reply.ok) << reply.error();
    return reply.value;
}


TEST_F(TwoMachines, AfterAnAccountSwitchNothingIsPushedUntilTheUserChooses) {
    service.add_user("bob@example.com", "secret34", R"({"firstName":"Bob"})");
    a.put(shared_workspace("w1", "Ada's", 1'800'000'000'000));
    EXPECT_EQ(a.sync().pushed, 1);

    ASSERT_TRUE(a.app.call("auth_logout").ok);
    // The sync state file still names Ada's account, and that is how the run notices the switch.
    a.sign_in("bob@example.com", "secret34");
    // Drops the push made for Ada, so that the checks below see only requests made after the
    // switch.
    service.clear_requests();
    const SyncSummary held = a.sync();
    EXPECT_TRUE(held.ran);
    EXPECT_EQ(held.message, kHeldSentence);
    EXPECT_TRUE(service.requests_to("POST", "/sync/changes").empty());
    // Still held on the next run: the switch is remembered, not only seen once.
    EXPECT_EQ(a.sync().message, kHeldSentence);
    EXPECT_TRUE(service.requests_to("POST", "/sync/changes").empty());

    // Once the user chose to share, pushes go on: a change made here travels to Bob's account.
    release_pushes(a.dir.path() / "sync-state.json");
    a.put(shared_workspace("w1", "Bob's now", 1'800'000'001'000));
    EXPECT_EQ(a.sync().pushed, 1);
}

TEST_F(TwoMachines, TeamBoardsAndBoardSwitchesFromTheFeedReachThePreferences) {
    auto push = [&](std::vector<PushChange> changes) {
        auto answer = push_changes(*a.auth, PushBody{"device-a", std::move(changes)});
        ASSERT_TRUE(answer) << answer.error().text();
    };
    // The four records take different paths: a readable board, one with a newer schema that is
    // kept but marked gone, one whose id is refused and leaves no trace, and a switch turning off
    // sync for w9.
    push({{"boards", "tb1", false,
           R"({"name":"Team","role":"owner","owner":{"name":"Ada","email":"ada@example.com"},"people":3})",
           "2026-01-01T00:00:00.000000"},
          {"boards", "tb2", false, R"({"schemaVersion":2,"name":"Later"})", "2026-01-01T00:00:00.000000"},
          {"boards", "bad id!", false, R"({"name":"x"})", "2026-01-01T00:00:00.000000"},
          {"tasks", "w9", false, R"({"sync":false})", "2026-01-01T00:00:00.000000"}});
    b.sync();
    const Prefs prefs = load_task_sync_state("id:1");
    ASSERT_TRUE(prefs.teams.contains("tb1"));
    EXPECT_EQ(prefs.teams.at("tb1").name, "Team");
    EXPECT_EQ(prefs.teams.at("tb1").ownerEmail, "ada@example.com");
    EXPECT_EQ(prefs.teams.at("tb1").people, 3u);
    EXPECT_FALSE(prefs.teams.at("tb1").gone);
    ASSERT_TRUE(prefs.teams.contains("tb2"));
    EXPECT_TRUE(prefs.teams.at("tb2").gone);
    // Counts tb1 and tb2; the board with the bad id must not be there.
    EXPECT_EQ(prefs.teams.size(), 2u);
    ASSERT_TRUE(prefs.boards.contains("w9"));
    EXPECT_FALSE(prefs.boards.at("w9").sync);
    // Marked as sent though b never pushed it, because the feed already holds this switch.
    EXPECT_TRUE(prefs.boards.at("w9").sent);
}

TEST_F(TwoMachines, PulledTasksReachTheBoardOfAWorkspaceMadeHere) {
    reset_task_sync_run_state();
    const fs::path garden = put_workspace_with_folder(b, "w1", "garden", true);

    push_from_a(a, {task_record("w1", "t1", "Water the beans")});
    const SyncSummary s = b.sync();
    EXPECT_EQ(s.tasksApplied, 1u);
    // Each task is a file of its own, named after its id.
    EXPECT_EQ(Json::parse(read_text(garden / ".caldrow" / "tasks" / "t1.json"))["title"], "Water the beans");
    const auto changed = b.app.events.named("tasks-changed");
    ASSERT_EQ(changed.size(), 1u);
    // The event names the changed folder, so listeners can reload that board alone.
    EXPECT_EQ(Json::parse(changed[0].payload)["roots"], Json::array({garden.string()}));
    EXPECT_TRUE(task_status(b)["needsFolder"].empty());
}

TEST_F(TwoMachines, APageOfTasksNearTheirSizeLimitIsPulledWhole) {
    reset_task_sync_run_state();
    const fs::path garden = put_workspace_with_folder(b, "w1", "garden", true);

    // Two pages, the first of them full, of tasks whose payloads the feed lets through at all
    // (quotes and backslashes grow them further on the wire).
    const std::size_t count = kPullPageSize + 1;
    std::vector<PushChange> tasks;
    for (std::size_t i = 0; i < count; ++i) {
        const std::string id = "t" + std::to_string(i);
        Json task{{"id", id}, {"num", i + 1}, {"title", "Notes " + id}, {"notes", ""}};
        // Every 40th character a quote, which the payload itself already spells as two.
        const std::size_t room = (kTaskPayloadLimit - task.dump().size() - 64) * 40 / 41;
        std::string notes(room, 'x');
        for (std::size_t at = 0; at < room; at += 40) notes[at] = '"';
        task["notes"] = std::move(notes);
        tasks.push_back({"tasks", "w1:" + id, false, task.dump(), kStamp});
        // Guards the test's own arithmetic: a payload over the limit would make the test fail for
        // the wrong reason.
        ASSERT_LE(tasks.back().payload->size(), kTaskPayloadLimit);
    }
    push_from_a(a, std::move(tasks));

    const SyncSummary s = b.sync();
    EXPECT_EQ(s.message.value_or(""), "");
    EXPECT_EQ(s.tasksApplied, count);
    // The last id is the one on the second page.
    EXPECT_TRUE(fs::exists(garden / ".caldrow" / "tasks" / ("t" + std::to_string(count - 1) + ".json")));
    // The cursor moved past both pages: the next pass has nothing left to take.
    EXPECT_EQ(b.sync().tasksApplied, 0u);
}

TEST_F(TwoMachines, TasksOfAWorkspaceWhoseFolderIsElsewhereWaitUntilTheUserPointsAtIt) {
    reset_task_sync_run_state();
    // Neither this folder nor its parent exists on b, so checking the parent later shows whether
    // the sync created any part of the path.
    const fs::path absent = b.dir.path() / "on-the-other-computer" / "orchard";
    Workspace theirs = shared_workspace("w2", "Orchard", 1'800'000'000'000);
    theirs.cwd = absent.string();
    auto payload = workspace_sync_payload(theirs);
    ASSERT_TRUE(payload);
    // The workspace and its task arrive in the same pull, so b learns of the folder and of the
    // task waiting for it in one run.
    push_from_a(a, {{"workspaces", "w2", false, payload->text, kStamp}, task_record("w2", "t2", "Prune")});

    EXPECT_EQ(b.sync().tasksApplied, 0u);
    ASSERT_TRUE(b.get("w2"));
    // A path from another computer must not be created here; the task waits and the workspace is
    // listed as needing a folder.
    EXPECT_FALSE(fs::exists(absent.parent_path()));
    EXPECT_EQ(task_status(b)["needsFolder"], Json::array({"w2"}));
    EXPECT_EQ(b.app.events.named("task-sync-changed").size(), 1u);

    const fs::path here = b.dir.path() / "orchard-here";
    fs::create_directories(here);
    const Reply chosen = b.app.call("workspace_set_folder", {{"id", "w2"}, {"path", here.string()}});
    ASSERT_TRUE(chosen.ok) << chosen.error();
    // Nothing new was pushed in between, so this task is the one that an earlier run had already
    // pulled past.
    EXPECT_EQ(b.sync().tasksApplied, 1u);
    EXPECT_EQ(Json::parse(read_text(here / ".caldrow" / "tasks" / "t2.json"))["title"], "Prune");
    EXPECT_TRUE(task_status(b)["needsFolder"].empty());
    EXPECT_FALSE(fs::exists(absent.parent_path()));
}

TEST_F(TwoMachines, ATeamBoardJoinedAfterItsTasksWerePulledGetsThem) {
    reset_task_sync_run_state();
    service.add_user("bo@example.com", "secret34", R"({"firstName":"Bo"})");
    // The workspace itself is not shared, so the task can travel only through the team board.
    const fs::path ours = put_workspace_with_folder(a, "w1", "garden", false);
    write_one_task(a, ours, "t1", "Weed");
    const Reply shared = a.app.call("boards_share", {{"workspaceId", "w1"}, {"name", "Garden"}});
    ASSERT_TRUE(shared.ok) << shared.error();
    const std::string board = shared.value["id"];
    ASSERT_TRUE(a.app.call("boards_invite", {{"boardId", board}, {"email", "bo@example.com"}}).ok);
    EXPECT_EQ(a.sync().tasksPushed, 1);

    // Bo's computer reads the feed before he joins: the board isn't his yet, its tasks pass by.
    b.sign_in("bo@example.com", "secret34");
    const fs::path his = put_workspace_with_folder(b, "w9", "garden", false);
    EXPECT_EQ(b.sync().tasksApplied, 0u);

    const Reply invites = b.app.call("boards_invites");
    ASSERT_TRUE(invites.ok && invites.value.size() == 1) << invites.value.dump();
    // Bo ties the board to his own workspace w9, whose id differs from the w1 it was shared from.
    const Reply joined = b.app.call("boards_accept", {{"inviteId", invites.value[0]["id"]}, {"workspaceId", "w9"}});
    ASSERT_TRUE(joined.ok) << joined.error();
    // The cursor has already passed this task, so joining must make the run fetch the board's
    // tasks again.
    EXPECT_EQ(b.sync().tasksApplied, 1u);
    // The file lands in the folder of w9, the workspace chosen when joining.
    EXPECT_EQ(Json::parse(read_text(his / ".caldrow" / "tasks" / "t1.json"))["title"], "Weed");
}

TEST_F(TwoMachines, TheTaskSideRemembersAFailedFirstPullAndARefusingService) {
    reset_task_sync_run_state();
    // A scripted answer is used once, so the first sync fails and the next gets a normal reply.
    service.script("GET", "/sync/changes", {500, R"({"success":false,"message":"boom"})"});
    a.sync();
    EXPECT_EQ(task_status(a)["lastRunOk"], false);
    a.sync();
    EXPECT_EQ(task_status(a)["lastRunOk"], true);

    // A service that doesn't know the task collections: the verdict outlives a restart. Naming
    // the unknown collection decides, whatever else the message says.
    const fs::path garden = put_workspace_with_folder(a, "w1", "garden", true);
    // Gets the workspace itself pushed first, so that the refusal scripted below meets the push
    // that carries the task.
    a.sync();
    write_one_task(a, garden, "t1", "Dig");
    service.script("POST", "/sync/changes",
                   {422, R"j({"success":false,"message":"Unknown sync collection: tasks (too many to keep)"})j"});
    a.sync();
    EXPECT_EQ(task_status(a)["support"], "unsupported");
    // Reads the stored preferences rather than the running state, to show that the verdict was
    // written down.
    const Prefs stored = load_task_sync_state("id:1");
    EXPECT_TRUE(stored.unsupportedAt);
    EXPECT_FALSE(stored.supported);
    // Clears what the process remembers, so the status that follows has to come from the stored
    // preferences.
    reset_task_sync_run_state();  // as after a restart
    EXPECT_EQ(task_status(a)["support"], "unsupported");
}

}  // namespace
}  // namespace caldrow::testing
