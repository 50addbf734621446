/*
 * Checks how the agent's status line and its sign-in answer become the records that callers get,
 * first on the parsing functions alone and then through the commands. The parsing tests feed in
 * text and times directly, so they need no files and no waiting. The command tests seed
 * workspaces, plant files or set environment variables for a fake agent, then call by command name
 * and look at the reply. The fixture's list of runs shows how often the agent was started and with
 * which folder, which is how caching and sharing are proved.
 */
#include <sys/stat.h>

#include <future>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "claude_status/auth_status.h"
#include "claude_status/status_read.h"
#include "fakes/accounts_agent.h"
#include "support/test_files.h"

namespace fs = std::filesystem;

namespace caldrow {
namespace {

using testing::write_text;

TEST(StatusReading, PassesFiguresThroughAsWritten) {
    // The input leaves out used_percentage of the context window, sets seven_day to null and
    // carries fields that have no place in the result, such as cwd and cost.
    const Json full = status_reading(R"({
        "model": {"id": "claude-x", "display_name": "Opus"}, "session_id": "s1", "version": "2.1",
        "exceeds_200k_tokens": true, "cwd": "/x", "cost": {"total": 1},
        "context_window": {"remaining_percentage": 61.5},
        "rate_limits": {"five_hour": {"used_percentage": 37, "resets_at": 1700000000}, "seven_day": null}
    })", 1234);
    // Comparing the dumped text also fixes the key order and the number types: the percentage 37
    // comes out as 37.0, while the reset time 1700000000 stays an integer. Figures that weren't
    // given are written as null, so the set of keys is the same.
    EXPECT_EQ(full.dump(),
              R"({"available":true,"last_updated_at":1234,"model_name":"Opus","session_id":"s1","version":"2.1",)"
              R"("exceeds_200k_tokens":true,"context_used_pct":null,"context_remaining_pct":61.5,)"
              R"("five_hour_pct":37.0,"five_hour_resets_at":1700000000,"seven_day_pct":null,"seven_day_resets_at":null,)"
              R"("seven_day_opus_pct":null,"seven_day_opus_resets_at":null,"seven_day_sonnet_pct":null,)"
              R"("seven_day_sonnet_resets_at":null})");

    struct Case {
        std::string text;
        bool available;
        Json model;
    };
    // The model's id stands in only when display_name is absent; a display_name of null gives null
    // even though an id is there. A model of the wrong type costs only the name, but a wrong type
    // in the rate limits, a fractional reset time, a repeated key or text after the object makes
    // the whole reading unavailable.
    const Case cases[] = {
        {"{}", true, nullptr},
        {R"({"model": {"id": "only-id"}})", true, "only-id"},
        {R"({"model": {"id": "x", "display_name": null}})", true, nullptr},
        {R"({"model": "plain"})", true, nullptr},
        {R"({} {})", false, nullptr},
        {R"({"rate_limits": {"five_hour": {"resets_at": 17.5}}})", false, nullptr},
        {R"({"rate_limits": {"five_hour": {"used_percentage": "37"}}})", false, nullptr},
        {R"({"version": "a", "version": "b"})", false, nullptr},
        {"not json", false, nullptr},
    };
    for (const auto& c : cases) {
        const Json r = status_reading(c.text, 5);
        EXPECT_EQ(r["available"], c.available) << c.text;
        EXPECT_EQ(r["model_name"], c.model) << c.text;
        EXPECT_EQ(r["last_updated_at"], c.available ? Json(5) : Json(nullptr)) << c.text;
    }
    // A time before the epoch is given as null, not as a negative number.
    EXPECT_EQ(status_reading("{}", -10)["last_updated_at"], nullptr);
    const Json none = unavailable_status_reading();
    EXPECT_EQ(none["exceeds_200k_tokens"], false);
    // Sixteen is the full record: six general fields, two context percentages, and a percentage
    // with a reset time for each of four limits. An unavailable reading keeps them all, so readers
    // needn't test for missing keys.
    EXPECT_EQ(none.size(), 16u);
}

TEST(AuthStatusOutput, ReadsTheAgentsAnswer) {
    // 255 one-byte letters and the two bytes of the last character make 257, one over the limit; a
    // plain cut at 256 would leave half a character and so invalid UTF-8.
    const std::string org(255, 'o');
    auto s = parse_auth_status_output(
        R"(  {"loggedIn": true, "email": "a@b.c", "own": 1, "orgName": ")" + org + "\xc3\xa9" + R"("}  )");
    EXPECT_TRUE(s.logged_in);
    EXPECT_EQ(s.email, "a@b.c");
    EXPECT_EQ(s.org_name, org);  // cut before the two-byte character that would pass 256 bytes
    EXPECT_EQ(s.auth_method, std::nullopt);
    // This field has a smaller limit: of 65 letters, 64 are kept.
    EXPECT_EQ(parse_auth_status_output(R"({"authMethod": ")" + std::string(65, 'm') + "\"}").auth_method,
              std::string(64, 'm'));
    // A null loggedIn counts as signed out and the email survives, whereas an email of the wrong
    // type, in the list below, drops the whole answer.
    auto unknown = parse_auth_status_output(R"({"loggedIn": null, "email": "e"})");
    EXPECT_FALSE(unknown.logged_in);
    EXPECT_EQ(unknown.email, "e");
    for (const char* bad : {"", "[]", "{} x", R"({"email": 1})", R"({"email": "a", "email": "b"})"}) {
        auto d = parse_auth_status_output(bad);
        EXPECT_FALSE(d.logged_in || d.email || d.cli_missing) << bad;
    }
}

// The current time is an argument, so the limits are tested to the second without sleeping. An
// answer is fresh while its age is below the limit: 300 s when signed in, 10 s when signed out,
// and 2 s for a forced request even when signed in.
TEST(AuthStatusCache, FreshnessDependsOnTheAnswerAndTheForce) {
    using namespace std::chrono;
    const auto t0 = steady_clock::now();
    AuthStatus in;
    in.logged_in = true;
    const AuthCache::Entry signed_in{in, t0};
    const AuthCache::Entry signed_out{AuthStatus{}, t0};
    EXPECT_TRUE(cached_auth_status(signed_in, false, t0 + seconds(299)));
    EXPECT_FALSE(cached_auth_status(signed_in, false, t0 + seconds(300)));
    EXPECT_TRUE(cached_auth_status(signed_out, false, t0 + seconds(9)));
    EXPECT_FALSE(cached_auth_status(signed_out, false, t0 + seconds(10)));
    EXPECT_TRUE(cached_auth_status(signed_in, true, t0 + seconds(1)));
    EXPECT_FALSE(cached_auth_status(signed_in, true, t0 + seconds(2)));
    // With nothing stored there is nothing to reuse, whatever the time.
    EXPECT_FALSE(cached_auth_status(std::nullopt, false, t0));
}

// Adds nothing to the fixture; it gives these tests a suite name of their own.
class StatusCommands : public testing::AccountsFixture {};

TEST_F(StatusCommands, StatusFileOfTheChosenAccount) {
    seed("w1");
    // Until an account is chosen, the status file is looked for in the workspace's own home.
    const fs::path own = data_dir() / "workspaces/w1/home/.claude";
    fs::create_directories(own);
    write_text(own / "caldrow-status.json", R"({"version": "own"})");
    EXPECT_EQ(h.call("claude_status_read", {{"workspaceId", "w1"}}).value["version"], "own");

    auto key = h.call("claude_account_add").value.get<std::string>();
    ASSERT_TRUE(h.call("claude_account_set_default", {{"workspaceId", "w1"}, {"key", key}}).ok);
    // A key is the five characters "acct:" followed by the name of the account's folder, so
    // substr(5) gives that folder.
    const fs::path account = data_dir() / "claude-accounts" / key.substr(5);
    write_text(account / "caldrow-status.json", R"({"version": "account"})");
    // The workspace's own file is still there with "own" in it, so this shows that the chosen
    // account's folder takes its place.
    EXPECT_EQ(h.call("claude_status_read", {{"workspaceId", "w1"}}).value["version"], "account");

    // The whole reply is compared, so a malformed id and a well-formed id of no workspace can't be
    // told apart by the caller, and neither is an error.
    for (const std::string& bad : {std::string(129, 'a'), std::string("a.b"), std::string("a/b"), std::string("nope")}) {
        EXPECT_EQ(h.call("claude_status_read", {{"workspaceId", bad}}).value, unavailable_status_reading()) << bad;
    }
    // A FIFO, a link and a huge file are not read (and the FIFO doesn't block).
    fs::remove(account / "caldrow-status.json");
    // An ordinary open of a FIFO for reading waits for a writer, and none comes here: a reader
    // that opened it that way would hang this test instead of failing it.
    ASSERT_EQ(::mkfifo((account / "caldrow-status.json").c_str(), 0600), 0);
    EXPECT_EQ(h.call("claude_status_read", {{"workspaceId", "w1"}}).value["available"], false);
    fs::remove(account / "caldrow-status.json");
    // The link leads to a readable status file, so following it would give an available reading
    // with version "own".
    fs::create_symlink(own / "caldrow-status.json", account / "caldrow-status.json");
    EXPECT_EQ(h.call("claude_status_read", {{"workspaceId", "w1"}}).value["available"], false);
    fs::remove(account / "caldrow-status.json");
    // The text is well-formed JSON of a little over 2 MiB, so it is the size that has to turn it
    // away.
    write_text(account / "caldrow-status.json", "{\"version\": \"" + std::string(2 << 20, 'v') + "\"}");
    EXPECT_EQ(h.call("claude_status_read", {{"workspaceId", "w1"}}).value["available"], false);
}

TEST_F(StatusCommands, StatusFilesOfManyWorkspacesInOneCall) {
    for (const char* id : {"w1", "w2", "w3"}) seed(id);
    // Makes the folder as well as the path; it isn't called for w2, which therefore has no status
    // file.
    const auto status_file = [&](const char* id) {
        const fs::path dir = data_dir() / "workspaces" / id / "home/.claude";
        fs::create_directories(dir);
        return dir / "caldrow-status.json";
    };
    write_text(status_file("w1"), R"({"version": "one"})");
    write_text(status_file("w3"), "not a status line");
    // Only the workspaces whose agent wrote a status line answer: no file (w2), a file that is no
    // status record (w3) and an id that is none are left out.
    auto all = h.call("claude_status_read_all", {{"workspaceIds", {"w1", "w2", "w3", "a/b"}}});
    ASSERT_TRUE(all.ok) << all.value;
    // The entry must equal the single command's whole reply, last_updated_at included, so both
    // commands have to take the time from the same source.
    EXPECT_EQ(all.value, (Json{{"w1", h.call("claude_status_read", {{"workspaceId", "w1"}}).value}}));
    EXPECT_EQ(all.value["w1"]["version"], "one");
    // No ids give an empty object, not null or an error.
    EXPECT_EQ(h.call("claude_status_read_all", {{"workspaceIds", Json::array()}}).value, Json::object());
}

TEST_F(StatusCommands, AuthStatusAsksTheAgentAndCachesItsAnswer) {
    seed("w1");
    // The fake agent takes its answer from the environment. The variable stays set for the rest of
    // this test, which is why the account's run further down sees the same email.
    setenv("FAKE_CLAUDE_AUTH_JSON", R"({"loggedIn": true, "email": "me@x.io", "subscriptionType": "max"})", 1);
    auto first = h.call("claude_auth_status", {{"workspaceId", "w1"}});
    ASSERT_TRUE(first.ok) << first.value;
    // auth_method and org_name weren't in the answer and are still present as null.
    EXPECT_EQ(first.value, (Json{{"logged_in", true},
                                 {"email", "me@x.io"},
                                 {"auth_method", nullptr},
                                 {"org_name", nullptr},
                                 {"subscription_type", "max"},
                                 {"cli_missing", false}}));
    ASSERT_EQ(runs().size(), 1u);
    // A brace list of plain strings builds a JSON array, unlike the lists of pairs above, which
    // build an object.
    EXPECT_EQ(runs()[0]["args"], (Json{"auth", "status", "--json"}));
    EXPECT_EQ(runs()[0]["config"], (data_dir() / "workspaces/w1/home/.claude").string());
    // Signed in: reused, also by a forced request within 2 s.
    h.call("claude_auth_status", {{"workspaceId", "w1"}});
    h.call("claude_auth_status", {{"workspaceId", "w1"}, {"force", true}});
    // The count is still 1 after three requests: the second found the answer fresh under the 300 s
    // limit, the third under the 2 s limit.
    EXPECT_EQ(runs().size(), 1u);

    // An account of its own is a key of its own, run with that account's folder.
    auto key = h.call("claude_account_add").value.get<std::string>();
    setenv("FAKE_CLAUDE_AUTH", "exit1", 1);
    auto other = h.call("claude_auth_status", {{"workspaceId", "w1"}, {"account", key}});
    EXPECT_EQ(other.value["email"], "me@x.io");  // exit code 1 doesn't matter
    EXPECT_EQ(runs().back()["config"], (data_dir() / "claude-accounts" / key.substr(5)).string());

    // Answers that say nothing of the agent are the default, and the agent isn't run.
    const auto before = runs().size();
    for (const Json& args : {Json{{"workspaceId", "a/b"}}, Json{{"workspaceId", ""}}, Json{{"workspaceId", "nope"}},
                             Json{{"workspaceId", "w1"}, {"account", "acct:"}}}) {
        auto reply = h.call("claude_auth_status", args);
        EXPECT_EQ(reply.value, auth_status_json({})) << args;
    }
    EXPECT_EQ(runs().size(), before);
}

TEST_F(StatusCommands, AuthStatusOfAnAgentThatFailsOrIsMissing) {
    seed("w1");
    seed("w2");
    seed("no-agent");
    setenv("FAKE_CLAUDE_AUTH", "garbage", 1);
    EXPECT_EQ(h.call("claude_auth_status", {{"workspaceId", "w1"}}).value, auth_status_json({}));
    setenv("FAKE_CLAUDE_AUTH", "flood", 1);
    setenv("FAKE_CLAUDE_AUTH_JSON", R"({"loggedIn": true})", 1);
    // A second workspace is used so that no answer kept for w1 can be returned in place of a new
    // run.
    EXPECT_EQ(h.call("claude_auth_status", {{"workspaceId", "w2"}}).value["logged_in"], true);

    // (The login shell's PATH is kept per workspace: a workspace no other test uses.)
    without_agent();
    AuthStatus missing;
    missing.cli_missing = true;
    // cli_missing is all that separates this reply from the default one that garbage gave above,
    // so a caller can tell an absent agent from a useless answer.
    EXPECT_EQ(h.call("claude_auth_status", {{"workspaceId", "no-agent"}}).value, auth_status_json(missing));
}

TEST_F(StatusCommands, OneRunPerKeyAndAtMostThreeAtOnce) {
    // Four keys are one more than may run at once, so one run has to wait for a slot.
    for (const char* id : {"t1", "t2", "t3", "t4"}) seed(id);
    setenv("FAKE_CLAUDE_DELAY", "1", 1);
    setenv("FAKE_CLAUDE_AUTH_JSON", R"({"loggedIn": true})", 1);
    std::vector<std::future<testing::Reply>> replies;
    const auto start = std::chrono::steady_clock::now();
    for (const char* id : {"t1", "t1", "t2", "t3", "t4"}) {
        // std::launch::async is needed: with the default policy a call may be deferred until
        // get(), and the requests would then run one after another. The id is captured by value
        // because the loop variable changes while the threads run.
        replies.push_back(std::async(std::launch::async, [this, id] {
            return h.call("claude_auth_status", {{"workspaceId", id}});
        }));
    }
    // Waits for every reply before the runs are counted and the time is taken.
    for (auto& r : replies) { auto v = r.get(); EXPECT_EQ(v.value["logged_in"], true) << v.value; }
    // Two requests for t1 share one run; four runs of a second each, three at a time, take two.
    EXPECT_EQ(runs().size(), 4u);
    // The bound is only from below, so a slow machine can't break it. Four runs at once would end
    // after about one second and fail here.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

}  // namespace
}  // namespace caldrow
