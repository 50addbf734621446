#include "machines.h"

#include "auth/session.h"
#include "sync/feed.h"
#include "sync/hold.h"
#include "task_sync/prefs.h"

namespace caldrow::testing {
namespace {


TEST_F(TwoMachines, AfterAnAccountSwitchNothingIsPushedUntilTheUserChooses) {
    service.add_user("bob@example.com", "secret34", R"({"firstName":"Bob"})");
    a.put(shared_workspace("w1", "Ada's", 1'800'000'000'000));
    EXPECT_EQ(a.sync().pushed, 1);

    ASSERT_TRUE(a.app.call("auth_logout").ok);
    a.sign_in("bob@example.com", "secret34");
    service.clear_requests();
    const SyncSummary held = a.sync();
    EXPECT_TRUE(held.ran);
    EXPECT_EQ(held.message, kHeldSentence);
    EXPECT_TRUE(service.requests_to("POST", "/sync/changes").empty());
    // Still held on the next run: the switch is remembered, not only seen once.
    EXPECT_EQ(a.sync().message, kHeldSentence);
    EXPECT_TRUE(service.requests_to("POST", "/sync/changes").empty());

    // Once the user chose to share, pushes go on. (The fake keeps one feed for every account, so
    // the first pass of Bob already pulled Ada's copy; a change made here is what travels.)
    release_pushes(a.dir.path() / "sync-state.json");
    a.put(shared_workspace("w1", "Bob's now", 1'800'000'001'000));
    EXPECT_EQ(a.sync().pushed, 1);
}

TEST_F(TwoMachines, TeamBoardsAndBoardSwitchesFromTheFeedReachThePreferences) {
    auto push = [&](std::vector<PushChange> changes) {
        auto answer = push_changes(*a.auth, PushBody{"device-a", std::move(changes)});
        ASSERT_TRUE(answer) << answer.error().text();
    };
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
    EXPECT_EQ(prefs.teams.size(), 2u);
    ASSERT_TRUE(prefs.boards.contains("w9"));
    EXPECT_FALSE(prefs.boards.at("w9").sync);
    EXPECT_TRUE(prefs.boards.at("w9").sent);
}

}  // namespace
}  // namespace caldrow::testing
