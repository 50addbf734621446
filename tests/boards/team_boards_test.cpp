// Team board commands against the fake account service.

#include <nlohmann/json.hpp>

#include "support/auth_fixture.h"
#include "support/test_files.h"
#include "task_sync/prefs.h"
#include "tasks/board_files.h"
#include "tasks/board_root.h"
#include "workspace/store.h"

namespace caldrow {
namespace {

using namespace caldrow::testing;
namespace fs = std::filesystem;

// The fixture signs nobody in, so a test starts signed out and calls sign_in itself where it needs
// an account. Commands go through app.call, while the helpers below look past the replies at the
// workspace store and the preferences file, so a test can tell an answer from what was really
// recorded.
class TeamBoards : public AuthTest {
protected:
    // The store is handed to app.state and only its address is kept here, so the helpers and the
    // commands work on one and the same store.
    TeamBoards() { store = &app.state.manage(load_workspace_store()); }

    // The id doubles as the display name. A failed ASSERT_TRUE in here ends only this helper, not
    // the test that called it.
    void add_workspace(const std::string& id, std::optional<std::string> cwd = std::nullopt,
                       std::optional<std::string> team = std::nullopt) {
        ASSERT_TRUE(change_workspaces(*store, [&](WorkspaceMap& records) -> Result<void> {
            Workspace w;
            w.id = id;
            w.name = id;
            w.cwd = cwd;
            w.teamBoard = team;
            // Read before the new record goes in, so the first workspace gets position 0 and the
            // second gets 1.
            w.position = static_cast<std::int64_t>(records.size());
            records[id] = w;
            return {};
        }));
    }
    // The lookup result is used unchecked, so the id must belong to a workspace already added.
    std::optional<std::string> team_of(const std::string& id) { return find_workspace(*store, id)->teamBoard; }
    // Parsed anew from disk at each call, so expectations see what the last command wrote and not
    // a copy in memory.
    Json prefs_file() { return Json::parse(read_text(home.data_dir() / "task-sync.json")); }

    WorkspaceStore* store = nullptr;
    TempDir folder;
};

TEST_F(TeamBoards, SignedOutAndArgumentChecks) {
    add_workspace("w1");
    // Signed out, the commands answer in three ways: sharing gives a sentence for the user,
    // listing invitations gives a plain empty list, and fetching a board gives a short error.
    EXPECT_EQ(app.call("boards_share", {{"workspaceId", "w1"}, {"name", "X"}}).error(), "Sign in to share boards");
    EXPECT_EQ(app.call("boards_invites").value, Json::array());
    EXPECT_EQ(app.call("boards_get", {{"boardId", "b1"}}).error(), "not signed in");
    EXPECT_TRUE(service.requests().empty());

    ASSERT_TRUE(sign_in().ok);
    // Drops whatever signing in sent, so the empty check at the end speaks only for the refused
    // calls.
    service.clear_requests();
    // Board ids become part of request paths such as /boards/{id}/members/{id}, where a slash
    // would name a different path.
    EXPECT_EQ(app.call("boards_get", {{"boardId", "a/b"}}).error(), "not a board");
    // Plain letters, but 129 of them: the length alone gets this id refused.
    EXPECT_EQ(app.call("boards_rename", {{"boardId", std::string(129, 'b')}, {"name", "x"}}).error(), "not a board");
    EXPECT_EQ(app.call("boards_share", {{"workspaceId", "nope"}, {"name", "X"}}).error(), "unknown workspace: nope");
    EXPECT_EQ(app.call("boards_accept", {{"inviteId", "../x"}, {"workspaceId", "w1"}}).error(), "not a board");
    // The member id must be a whole number that fits a signed 64-bit integer. 1.5 has a fraction,
    // and 9223372036854775808 is 2^63, one above the largest value. Only the start of the message
    // is compared.
    EXPECT_TRUE(app.call("boards_leave", {{"boardId", "b"}, {"me", 1.5}}).error().starts_with("invalid args `me`"));
    EXPECT_TRUE(app.call("boards_leave", {{"boardId", "b"}, {"me", 9223372036854775808ull}}).error().starts_with("invalid args `me`"));
    EXPECT_TRUE(service.requests().empty());
}

TEST_F(TeamBoards, ShareRenameInviteAndStop) {
    add_workspace("w1", folder.path().string());
    add_workspace("w2");
    ASSERT_TRUE(sign_in().ok);

    // The blanks around the name are cut before it is sent and stored.
    const Reply shared = app.call("boards_share", {{"workspaceId", "w1"}, {"name", "  Launch  "}});
    ASSERT_TRUE(shared.ok) << shared.error();
    const std::string board = shared.value["id"];
    EXPECT_EQ(shared.value["name"], "Launch");
    EXPECT_EQ(shared.value["role"], "owner");
    EXPECT_EQ(shared.value["members"].size(), 1u);
    EXPECT_EQ(team_of("w1"), board);
    // Exactly one event: adding the two workspaces through the store announced nothing.
    EXPECT_EQ(app.events.named("workspaces-changed").size(), 1u);
    EXPECT_EQ(prefs_file()["teams"][board]["name"], "Launch");
    // A new board starts at revision 0 and the rename below takes it to 1, so the file must follow
    // both the name and the revision.
    EXPECT_EQ(prefs_file()["teams"][board]["rev"], 0);
    // The payload is JSON text, and back() picks the latest status in case earlier steps announced
    // one too.
    const auto status = Json::parse(app.events.named("task-sync-changed").back().payload);
    EXPECT_EQ(status["teams"][0]["id"], board);

    // Refused because w1 is already linked to a board; the new name doesn't matter.
    EXPECT_EQ(app.call("boards_share", {{"workspaceId", "w1"}, {"name", "again"}}).error(), "This board is shared already");

    const Reply renamed = app.call("boards_rename", {{"boardId", board}, {"name", " Ship "}});
    ASSERT_TRUE(renamed.ok) << renamed.error();
    EXPECT_EQ(prefs_file()["teams"][board]["name"], "Ship");
    EXPECT_EQ(prefs_file()["teams"][board]["rev"], 1);

    const Reply invite = app.call("boards_invite", {{"boardId", board}, {"email", " bob@example.com "}});
    ASSERT_TRUE(invite.ok) << invite.error();
    EXPECT_EQ(invite.value["email"], "bob@example.com");
    EXPECT_EQ(app.call("boards_get", {{"boardId", board}}).value["invites"].size(), 1u);
    // Takes the id from the invite reply, so the two boards_get calls around it see the list go
    // from one entry to none.
    ASSERT_TRUE(app.call("boards_revoke_invite", {{"boardId", board}, {"inviteId", invite.value["id"]}}).ok);
    EXPECT_TRUE(app.call("boards_get", {{"boardId", board}}).value["invites"].empty());

    // Attaching links the second workspace; stopping unlinks both and marks the entry gone.
    ASSERT_TRUE(app.call("boards_attach", {{"workspaceId", "w2"}, {"boardId", board}}).ok);
    ASSERT_TRUE(app.call("boards_stop_sharing", {{"boardId", board}}).ok);
    EXPECT_FALSE(team_of("w1"));
    EXPECT_FALSE(team_of("w2"));
    // The entry stays in the file with its last name and a gone flag, while the announced status
    // no longer lists the board.
    EXPECT_TRUE(prefs_file()["teams"][board]["gone"]);
    EXPECT_EQ(prefs_file()["teams"][board]["name"], "Ship");
    EXPECT_TRUE(Json::parse(app.events.named("task-sync-changed").back().payload)["teams"].empty());
}

TEST_F(TeamBoards, InvitationsAcceptDeclineAndLeave) {
    // Bob's account must exist before he can log in further down.
    service.add_user("bob@example.com", "secret34", R"({"firstName":"Bob"})");
    add_workspace("w1");
    ASSERT_TRUE(sign_in().ok);
    const std::string board = app.call("boards_share", {{"workspaceId", "w1"}, {"name", "Team"}}).value["id"];
    ASSERT_TRUE(app.call("boards_invite", {{"boardId", board}, {"email", "bob@example.com"}}).ok);
    // A second invitation to the same address is a separate one, which leaves one to decline and
    // one to accept.
    ASSERT_TRUE(app.call("boards_invite", {{"boardId", board}, {"email", "bob@example.com"}}).ok);

    // Bob, on his own machine.
    ASSERT_TRUE(app.call("auth_logout").ok);
    // The same app and store now serve Bob, so w1 is still there and he needs a workspace of his
    // own.
    ASSERT_TRUE(app.call("auth_login", {{"email", "bob@example.com"}, {"password", "secret34"}}).ok);
    add_workspace("bobs");
    const Reply invites = app.call("boards_invites");
    ASSERT_TRUE(invites.ok) << invites.error();
    // An ASSERT, since entries 0 and 1 are read below.
    ASSERT_EQ(invites.value.size(), 2u);
    EXPECT_EQ(invites.value[0]["boardId"], board);
    // Counts the owner alone; open invitations are not people on the board.
    EXPECT_EQ(invites.value[0]["people"], 1);
    // Entry 1 is declined and entry 0 accepted, so the list must be empty afterwards.
    ASSERT_TRUE(app.call("boards_decline", {{"inviteId", invites.value[1]["id"]}}).ok);
    const Reply accepted = app.call("boards_accept", {{"inviteId", invites.value[0]["id"]}, {"workspaceId", "bobs"}});
    ASSERT_TRUE(accepted.ok) << accepted.error();
    EXPECT_EQ(accepted.value["role"], "member");
    EXPECT_EQ(team_of("bobs"), board);
    EXPECT_TRUE(app.call("boards_invites").value.empty());

    std::int64_t me = 0;
    // The reply marks the caller's own entry with `you`; its id is what boards_leave expects as
    // `me`.
    for (const auto& person : accepted.value["members"]) {
        if (person["you"]) me = person["id"];
    }
    ASSERT_TRUE(app.call("boards_leave", {{"boardId", board}, {"me", me}}).ok);
    EXPECT_FALSE(team_of("bobs"));
    // Leaving is a DELETE of one's own membership, sent once, besides unlinking the workspace.
    EXPECT_EQ(service.requests_to("DELETE", fmt::format("/boards/{}/members/{}", board, me)).size(), 1u);
}

TEST_F(TeamBoards, AttachRules) {
    add_workspace("w1");
    // An empty board id is an error, unlike null, which unlinks the workspace at the end of this
    // test.
    EXPECT_EQ(app.call("boards_attach", {{"workspaceId", "w1"}, {"boardId", ""}}).error(), "not a board");
    EXPECT_EQ(app.call("boards_attach", {{"workspaceId", "nope"}, {"boardId", "b"}}).error(), "unknown workspace: nope");
    // With boardId left out the call still gets as far as checking the workspace id.
    EXPECT_EQ(app.call("boards_attach", {{"workspaceId", "a b"}}).error(), "invalid workspace id: a b");
    EXPECT_TRUE(app.events.named("workspaces-changed").empty());

    // Nobody has signed in and the service knows no board "b": attaching only records the link.
    ASSERT_TRUE(app.call("boards_attach", {{"workspaceId", "w1"}, {"boardId", "b"}}).ok);
    const auto stamped = find_workspace(*store, "w1")->updatedAt;
    ASSERT_TRUE(stamped);
    // The same board again: written and announced, but not stamped anew.
    ASSERT_TRUE(app.call("boards_attach", {{"workspaceId", "w1"}, {"boardId", "b"}}).ok);
    EXPECT_EQ(find_workspace(*store, "w1")->updatedAt, stamped);
    // One event for each of the two successful calls; the refused ones above added none.
    EXPECT_EQ(app.events.named("workspaces-changed").size(), 2u);
    ASSERT_TRUE(app.call("boards_attach", {{"workspaceId", "w1"}, {"boardId", nullptr}}).ok);
    EXPECT_FALSE(team_of("w1"));
}

TEST_F(TeamBoards, BoardsSharedThroughGitStayOutAndRepliesAreRead) {
    fs::create_directories(folder.path() / ".caldrow");
    // Blanks around a line don't matter: "  !tasks/  " still counts as taking the tasks folder out
    // of the ignore rule.
    write_text(folder.path() / ".caldrow" / ".gitignore", "*\n  !tasks/  \n");
    EXPECT_TRUE(board_shared_via_git(folder.path().string()));
    add_workspace("w1", folder.path().string());
    ASSERT_TRUE(sign_in().ok);
    service.clear_requests();
    EXPECT_EQ(app.call("boards_share", {{"workspaceId", "w1"}, {"name", "x"}}).error(),
              "It's shared through git — stop sharing it via git first");
    EXPECT_EQ(app.call("boards_accept", {{"inviteId", "i1"}, {"workspaceId", "w1"}}).error(),
              "Its board is shared through git — stop sharing it via git first");
    // Both commands look at the folder before they send anything, so a refused accept leaves the
    // invitation untouched on the service.
    EXPECT_TRUE(service.requests().empty());
    // Close spellings, each alone in the file, do not count as sharing through git.
    for (const char* line : {"!tasks", "!tasks/*"}) {
        write_text(folder.path() / ".caldrow" / ".gitignore", std::string(line) + "\n");
        EXPECT_FALSE(board_shared_via_git(folder.path().string())) << line;
    }

    // A reply with just id, name and role is enough: a missing owner becomes null, and missing
    // members and invites become empty lists.
    service.script("GET", "/boards/b1", {200, R"({"success":true,"data":{"id":"b1","name":"n","role":"r"}})"});
    const Reply minimal = app.call("boards_get", {{"boardId", "b1"}});
    ASSERT_TRUE(minimal.ok) << minimal.error();
    EXPECT_EQ(minimal.value, Json::parse(R"({"id":"b1","name":"n","role":"r","owner":null,"members":[],"invites":[]})"));
    // Without a role the reply is refused, not filled in.
    service.script("GET", "/boards/b1", {200, R"({"success":true,"data":{"id":"b1","name":"n"}})"});
    EXPECT_FALSE(app.call("boards_get", {{"boardId", "b1"}}).ok);
    // 4294967296 is 2^32, one more than an unsigned 32-bit count can hold, and the call fails
    // instead of passing on a wrapped number.
    service.script("GET", "/boards/invites",
                   {200, R"({"success":true,"data":[{"id":"i","boardId":"b","boardName":"n","people":4294967296}]})"});
    EXPECT_FALSE(app.call("boards_invites").ok);

    // Refused twice: the second reply's message, else "session expired".
    service.script("GET", "/boards/b1", {401, ""});
    // A refused request is tried once more, so a single boards_get uses up two scripted replies.
    service.script("GET", "/boards/b1", {401, ""});
    EXPECT_EQ(app.call("boards_get", {{"boardId", "b1"}}).error(), "session expired");
    service.script("GET", "/boards/b1", {401, ""});
    service.script("GET", "/boards/b1", {401, R"({"message":"Go away"})"});
    EXPECT_EQ(app.call("boards_get", {{"boardId", "b1"}}).error(), "Go away");
}

}  // namespace
}  // namespace caldrow
