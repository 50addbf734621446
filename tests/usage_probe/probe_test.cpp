/*
 * Checks the lines a usage probe sends to the agent, how its cache entry decides a reply, and what
 * callers of claude_live_usage get back. The first tests call those functions directly, with times
 * computed from one starting point. The fixture tests go through the command: they seed a
 * workspace, pick the fake agent's behaviour through the environment, then count recorded runs to
 * tell a new probe from a cached reply. Cached state belongs to a workspace id, so cases that need
 * a new probe use their own id.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fakes/accounts_agent.h"
#include "usage_probe/probe.h"

namespace caldrow {
namespace {

using Kind = ProbeFailure::Kind;
using namespace std::chrono_literals;

// The lines are compared as exact text, so key order, escaping and the closing newline all count.
// Keys come out in alphabetical order, not in the order the request was built.
TEST(UsageProbeLines, ExactControlLines) {
    EXPECT_EQ(probe_control_request("cdw-usage-init", Json{{"subtype", "initialize"}}),
              "{\"request\":{\"subtype\":\"initialize\"},\"request_id\":\"cdw-usage-init\",\"type\":\"control_request\"}\n");
    EXPECT_EQ(probe_control_request("cdw-usage-ask", Json{{"subtype", "get_usage"}, {"skip_behaviors", true}}),
              "{\"request\":{\"skip_behaviors\":true,\"subtype\":\"get_usage\"},\"request_id\":\"cdw-usage-ask\","
              "\"type\":\"control_request\"}\n");
    EXPECT_EQ(probe_refuse_request("a\"1"),
              "{\"response\":{\"error\":\"Caldrow only asked for usage\",\"request_id\":\"a\\\"1\",\"subtype\":\"error\"},"
              "\"type\":\"control_response\"}\n");
    // An explicit statement that limits are unavailable counts as an answer, but a null
    // rate_limits does not, and neither does JSON that isn't an object.
    EXPECT_TRUE(usable_answer(Json::parse(R"({"rate_limits":{}})")));
    EXPECT_TRUE(usable_answer(Json::parse(R"({"rate_limits_available":false})")));
    EXPECT_FALSE(usable_answer(Json::parse(R"({"rate_limits":null})")));
    EXPECT_FALSE(usable_answer(Json::parse(R"([1])")));
}

TEST(UsageProbeLines, CoolDownWaits) {
    // Below 90 seconds the wait is shown in seconds, with 0 raised to 1s. From 90 on it is rounded
    // up to whole minutes, so 120 gives 2 min and 121 already gives 3 min.
    const std::pair<std::int64_t, const char*> cases[] = {{0, "1s"},     {1, "1s"},      {45, "45s"}, {89, "89s"},
                                                          {90, "2 min"}, {100, "2 min"}, {120, "2 min"}, {121, "3 min"}};
    for (const auto& [seconds, wait] : cases) {
        EXPECT_EQ(usage_failure_message({Kind::CoolingDown, {}, {}, seconds}),
                  std::string("Claude couldn't read the numbers a moment ago — try again in ") + wait + ".");
    }
}

TEST(UsageProbeCache, DecidesFromTheEntry) {
    // The clock is read once and passed in with offsets, so the boundary checks are exact and need
    // no sleeping.
    const auto t = ProbeEntry::Clock::now();
    // Both helpers turn an empty decision or the wrong alternative into a plain value, so a wrong
    // decision shows up as a failed comparison, not as an exception.
    auto answer_of = [](const std::optional<std::variant<Json, ProbeFailure>>& d) -> Json {
        return d && std::holds_alternative<Json>(*d) ? std::get<Json>(*d)["answer"] : Json("none");
    };
    auto failure_of = [](const std::optional<std::variant<Json, ProbeFailure>>& d) {
        return d && std::holds_alternative<ProbeFailure>(*d) ? std::optional(std::get<ProbeFailure>(*d).kind) : std::nullopt;
    };
    ProbeEntry empty;
    EXPECT_FALSE(decide_from_cache(empty, t));  // start a probe
    ProbeEntry fresh;
    fresh.usable = ProbeEntry::Usable{R"({"rate_limits":{}})", 100, t};
    // An answer is served while its age is under 300 s. At exactly 300 s the decision is empty,
    // which tells the caller to start a probe.
    EXPECT_EQ(answer_of(decide_from_cache(fresh, t + 299s)), Json::parse(R"({"rate_limits":{}})"));
    EXPECT_FALSE(decide_from_cache(fresh, t + 300s));
    // While a new probe runs, the outdated answer is still served with its old fetchedAt of 100.
    // With no earlier answer, the same state gives StillAsking.
    fresh.in_flight = true;
    EXPECT_EQ(std::get<Json>(*decide_from_cache(fresh, t + 400s))["fetchedAt"], 100);
    ProbeEntry asking;
    asking.in_flight = true;
    EXPECT_EQ(failure_of(decide_from_cache(asking, t)), Kind::StillAsking);
    ProbeEntry cooling;
    cooling.retry_after = t + 100s;
    auto d = decide_from_cache(cooling, t);
    EXPECT_EQ(failure_of(d), Kind::CoolingDown);
    EXPECT_EQ(std::get<ProbeFailure>(*d).seconds_left, 100);
    // The cool-down ends at retry_after itself: 100 s are left at t, and at t + 100s a probe may
    // start.
    EXPECT_FALSE(decide_from_cache(cooling, t + 100s));
    // During a cool-down a stored unusable answer is shown in place of the CoolingDown failure. A
    // running probe takes precedence over it, as the next check shows.
    cooling.unusable = ProbeEntry::Unusable{R"({"rate_limits":null})", 5};
    EXPECT_EQ(answer_of(decide_from_cache(cooling, t + 10s)), Json::parse(R"({"rate_limits":null})"));
    cooling.in_flight = true;
    EXPECT_EQ(failure_of(decide_from_cache(cooling, t + 10s)), Kind::StillAsking);
}

class LiveUsage : public testing::AccountsFixture {
protected:
    testing::Reply ask(const std::string& workspace, const char* mode) {
        // The mode stays in the process environment until the next call replaces it. It has no
        // effect when the cache answers, which the tests use to prove that no probe ran.
        setenv("FAKE_CLAUDE_PROBE", mode, 1);
        return h.call("claude_live_usage", {{"workspaceId", workspace}});
    }
    std::size_t probe_runs() {
        std::size_t n = 0;
        // A probe is recognised by its 10 arguments, the number in the list checked below.
        // Changing the probe's flags means changing this count too.
        for (const auto& run : runs()) n += run["args"].size() == 10;
        return n;
    }
};

TEST_F(LiveUsage, AnswersAndReusesTheAgentsNumbers) {
    h.state.get<ProbeCache>().deadline = 5s;
    for (const char* mode : {"ok", "ask_first", "init_error", "big_line"}) {
        // A separate workspace for each mode keeps the answer cached for the previous one from
        // hiding a probe that fails.
        const std::string id = std::string("ok-") + mode;
        seed(id);
        auto reply = ask(id, mode);
        ASSERT_TRUE(reply.ok) << mode << ": " << reply.value;
        EXPECT_EQ(reply.value["answer"], Json::parse(R"({"rate_limits":{"five_hour":{"utilization":12}}})")) << mode;
        EXPECT_GT(reply.value["fetchedAt"].get<std::uint64_t>(), 1'700'000'000u);
    }
    EXPECT_EQ(probe_runs(), 4u);
    const Json args = runs()[0]["args"];
    EXPECT_EQ(args, (Json{"--output-format", "stream-json", "--verbose", "--input-format", "stream-json", "--safe-mode",
                          "--strict-mcp-config", "--no-session-persistence", "--setting-sources", "user"}));
    EXPECT_EQ(runs()[0]["config"], (data_dir() / "workspaces/ok-ok/home/.claude").string());
    // Reused for 300 s.
    EXPECT_TRUE(ask("ok-ok", "hang").ok);
    // In hang mode a new probe could not have answered, so success with the count still at 4 means
    // the stored numbers were used.
    EXPECT_EQ(probe_runs(), 4u);
}

TEST_F(LiveUsage, UnusableAnswerStartsALongCoolDown) {
    seed("nolimits");
    setenv("FAKE_CLAUDE_USAGE", R"({"rate_limits":null})", 1);
    auto first = ask("nolimits", "ok");
    ASSERT_TRUE(first.ok) << first.value;
    EXPECT_EQ(first.value["answer"], Json::parse(R"({"rate_limits":null})"));
    // The whole reply is compared, fetchedAt included, so a second probe giving the same answer at
    // a later second would not pass unnoticed.
    EXPECT_EQ(ask("nolimits", "ok").value, first.value);
    EXPECT_EQ(probe_runs(), 1u);
}

TEST_F(LiveUsage, FailuresAndTheirCoolDown) {
    // The short deadline limits how long the hang case takes.
    h.state.get<ProbeCache>().deadline = 1500ms;
    struct Case {
        const char* id;
        const char* mode;
        const char* sentence;
    };
    const Case cases[] = {
        {"refuse", "refuse", "This version of Claude Code can't report usage — update Claude Code, then Refresh."},
        {"stop", "stop", "Claude Code stopped before it answered — try Refresh in a bit."},
        {"flood", "stderr_flood", "Claude Code stopped before it answered — try Refresh in a bit."},
        {"hang", "hang", "Claude Code didn't answer in time — try Refresh in a bit."},
    };
    for (const auto& c : cases) {
        seed(c.id);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(ask(c.id, c.mode).error(), c.sentence) << c.mode;
        EXPECT_LT(std::chrono::steady_clock::now() - start, 10s) << c.mode;  // the agent is ended, not waited for
        // The agent would answer now, so this error proves the cool-down blocks a new probe. The
        // text 2 min means that 90 to 120 seconds are left.
        EXPECT_EQ(ask(c.id, "ok").error(), "Claude couldn't read the numbers a moment ago — try again in 2 min.") << c.mode;
    }
    EXPECT_EQ(probe_runs(), 4u);
}

TEST_F(LiveUsage, RefusesBadWorkspacesAndReportsAMissingAgentEachTime) {
    EXPECT_EQ(h.call("claude_live_usage", {{"workspaceId", "a/b"}}).error(), "invalid workspace id: a/b");
    EXPECT_EQ(h.call("claude_live_usage", {{"workspaceId", "gone"}}).error(), "This workspace no longer exists.");
    seed("no-agent-probe");
    without_agent();
    // The second call must give the same sentence. If a missing agent started a cool-down, it
    // would say to try again later instead.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(ask("no-agent-probe", "ok").error(), "Claude Code isn't installed (no `claude` on your PATH).");
    }
}

}  // namespace
}  // namespace caldrow
