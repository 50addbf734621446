// Task-sync preferences, the status and "task-sync-changed".

#include <nlohmann/json.hpp>

#include "support/auth_fixture.h"
#include "support/test_files.h"
#include "task_sync/prefs.h"

namespace caldrow {
namespace {

using namespace caldrow::testing;

// Task-sync preferences are driven through the app's commands, and the outcome is read back from
// the status reply, the emitted events and task-sync.json in the data folder. Several tests write
// that file directly to pose as another account or a damaged store, then expect the next status
// call to reflect it. Support and the last run's outcome sit in a run-state cell outside the
// fixture, so the constructor resets it to keep values from leaking between tests.
class TaskSyncPrefs : public AuthTest {
protected:
    TaskSyncPrefs() { reset_task_sync_run_state(); }
    std::filesystem::path file() const { return home.data_dir() / "task-sync.json"; }
    Json status() {
        const Reply reply = app.call("task_sync_status");
        EXPECT_TRUE(reply.ok);
        return reply.value;
    }
    Reply set(const std::string& id, bool sync) { return app.call("task_sync_set_board", {{"workspaceId", id}, {"sync", sync}}); }
};

TEST_F(TaskSyncPrefs, SwitchingBoards) {
    // The id is checked before the account: 129 characters or a slash is refused as such even
    // while signed out, and only the well-formed "w1" gets as far as "not signed in".
    EXPECT_EQ(set(std::string(129, 'w'), false).error(), "not a workspace");
    EXPECT_EQ(set("a/b", false).error(), "not a workspace");
    EXPECT_EQ(set("w1", false).error(), "not signed in");
    EXPECT_EQ(status(), Json::parse(R"({"support":"unknown","off":[],"teams":[],"lastRunStarted":null,"lastRunOk":true,"needsFolder":[]})"));

    ASSERT_TRUE(sign_in().ok);
    const Reply off = set("w2", false);
    ASSERT_TRUE(off.ok) << off.error();
    ASSERT_TRUE(set("w1", false).ok);
    // The list is ordered by id, not by time of switching: w2 was switched off first.
    EXPECT_EQ(status()["off"], Json::parse(R"(["w1","w2"])"));
    const auto events = app.events.named("task-sync-changed");
    // One event for each accepted switch; the three refused calls above emitted nothing.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(Json::parse(events[1].payload)["off"], Json::parse(R"(["w1","w2"])"));

    ASSERT_TRUE(set("w1", true).ok);
    EXPECT_EQ(status()["off"], Json::parse(R"(["w2"])"));
    const Json stored = Json::parse(read_text(file()));
    EXPECT_EQ(stored["account"], "id:1");
    // Switching back on keeps the entry with sync true instead of erasing it, and sent stays false
    // because no pass has pushed the switch yet.
    EXPECT_TRUE(stored["boards"]["w1"]["sync"]);
    EXPECT_FALSE(stored["boards"]["w1"]["sent"]);
    // 26 characters is the length of a timestamp with microseconds: 19 up to the seconds, the dot
    // and six digits.
    EXPECT_EQ(stored["boards"]["w1"]["at"].get<std::string>().size(), 26u);
    EXPECT_FALSE(stored.contains("teams"));
}

TEST_F(TaskSyncPrefs, OtherAccountsAndDamagedEntries) {
    ASSERT_TRUE(sign_in().ok);
    const std::string foreign =
        R"({"account":"email:someone@else","boards":{"w9":{"sync":false,"at":"2026-01-01T00:00:00.000000"}},"unsupportedAt":null,"supported":true})";
    write_text(file(), foreign);
    const Json s = status();
    // The file belongs to another account than id:1, so neither w9 nor its support shows. Reading
    // must leave it byte for byte; only the next switch replaces it, and w9 is then gone.
    EXPECT_TRUE(s["off"].empty());
    EXPECT_EQ(s["support"], "unknown");
    EXPECT_EQ(read_text(file()), foreign);
    ASSERT_TRUE(set("w1", false).ok);
    EXPECT_EQ(Json::parse(read_text(file()))["boards"].size(), 1u);

    // A readable file is taken as a whole.
    write_text(file(), R"({"account":null,"boards":{"good":{"sync":false,"at":"x"}},"unsupportedAt":5,"supported":false,
        "teams":{"t1":{"name":"T","people":3},"t2":{"name":"Gone","gone":true}}})");
    const Json kept = status();
    EXPECT_EQ(kept["off"], Json::parse(R"(["good"])"));
    EXPECT_EQ(kept["support"], "unsupported");
    // Absent text fields come back as empty strings, and t2 is held back because it is marked
    // gone.
    EXPECT_EQ(kept["teams"], Json::parse(R"([{"id":"t1","name":"T","role":"","ownerName":"","ownerEmail":"","people":3}])"));

    // A damaged one counts as absent as a whole, whichever part is damaged.
    const std::string damaged[] = {
        R"({"account":null,"boards":{"a1":{"sync":false},"a2":{"sync":false,"at":"x"}},"unsupportedAt":5,"supported":false})",
        R"({"account":null,"boards":{"a2":{"sync":false,"at":"x","sent":"yes"}},"unsupportedAt":5,"supported":false})",
        R"({"account":null,"boards":{"a2":{"sync":false,"at":"x"}},"unsupportedAt":5,"supported":false,"teams":{"t":{"people":-1}}})",
        R"({"account":null,"boards":{"a2":{"sync":false,"at":"x"}},"boards":{},"unsupportedAt":5,"supported":false})",
        R"({"account":null,"boards":{"a2":{"sync":false,"at":"x"}},"unsupportedAt":"5","supported":false})",
    };
    // Each text has one flaw: a missing date, a non-boolean sent, negative people, a repeated key,
    // a text unsupportedAt. All say supported false, so a partial read would show as
    // "unsupported".
    for (const auto& text : damaged) {
        write_text(file(), text);
        const Json fresh = status();
        EXPECT_TRUE(fresh["off"].empty()) << text;
        EXPECT_EQ(fresh["support"], "unknown") << text;
    }
}

TEST_F(TaskSyncPrefs, TeamEntriesAndTheRunState) {
    ASSERT_TRUE(sign_in().ok);
    TeamBoard board;
    board.name = "Launch";
    board.people = 2;
    update_team_board_entry(app.events, "id:1", "b1", board);
    update_team_board_entry(app.events, "id:1", "b1", board);
    update_team_board_entry(app.events, "id:1", "b1", std::nullopt);
    const Json stored = Json::parse(read_text(file()))["teams"]["b1"];
    // Passing nullopt marks the entry gone but keeps its name and people; the status then hides
    // it.
    EXPECT_EQ(stored, Json::parse(R"({"name":"Launch","role":"","ownerName":"","ownerEmail":"","people":2,"gone":true,"rev":2})"));
    EXPECT_TRUE(status()["teams"].empty());

    Prefs prefs;
    put_team_board(prefs, "b", TeamBoard{"new", "", "", "", 0, false, 3});
    // Revision 2 arrives after revision 3 and must not overwrite it.
    put_team_board(prefs, "b", TeamBoard{"old", "", "", "", 0, false, 2});
    EXPECT_EQ(prefs.teams["b"].name, "new");

    {
        auto& cell = task_sync_run_state();
        // The lock is released at the end of this block, before the status command reads the same
        // cell.
        std::lock_guard lock(cell.lock);
        cell.state.support_set = true;
        cell.state.support = TaskSupport::supported;
        cell.state.last_run_started = 1234;
        cell.state.last_run_ok = false;
    }
    EXPECT_EQ(status()["support"], "supported");
    EXPECT_EQ(status()["lastRunStarted"], 1234);
    ASSERT_TRUE(app.call("auth_logout").ok);
    const Json signed_out = status();
    // After logout the run state set above no longer shows: lastRunOk is back to true although the
    // cell was given false.
    EXPECT_EQ(signed_out["support"], "unknown");
    EXPECT_EQ(signed_out["lastRunStarted"], nullptr);
    EXPECT_TRUE(signed_out["lastRunOk"]);
}

}  // namespace
}  // namespace caldrow
