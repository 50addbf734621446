#include <gtest/gtest.h>

#include <deque>

#include "sync_stream/machine.h"

namespace caldrow {
namespace {

using namespace std::chrono_literals;
using K = StreamMsg::Kind;

struct FakeEnv final : StreamEnv {
    bool is_wanted = true;
    bool is_signed_in = true;
    std::deque<std::optional<std::string>> tokens;  // answers of token(); "t" when empty
    std::vector<std::uint64_t> connects;
    std::vector<std::uint64_t> aborts;
    int passes = 0;
    std::vector<bool> lives;
    std::vector<std::string> logs;
    double jitter = 0.0;
    std::vector<bool> refreshed_asks;

    bool wanted() override { return is_wanted; }
    std::optional<std::string> token(bool refreshed) override {
        refreshed_asks.push_back(refreshed);
        if (tokens.empty()) return "t";
        auto t = tokens.front();
        tokens.pop_front();
        return t;
    }
    bool signed_in() override { return is_signed_in; }
    void connect(std::uint64_t generation, const std::string&) override { connects.push_back(generation); }
    void abort(std::uint64_t generation) override { aborts.push_back(generation); }
    void start_pass() override { ++passes; }
    void set_live(bool live) override { lives.push_back(live); }
    void log(const std::string& text) override { logs.push_back(text); }
    double random() override { return jitter; }
};

// Drives the machine with a clock of its own: no test waits for real time.
class StreamMachineTest : public ::testing::Test {
protected:
    FakeEnv env;
    StreamMachine machine{env, "me"};
    StreamInstant now{};
    StreamWall wall{std::chrono::system_clock::from_time_t(1'800'000'000)};

    void start() { machine.start(now, wall); }
    std::optional<StreamInstant> turn() { return machine.turn(now, wall); }
    void advance(std::chrono::milliseconds d) {
        now += d;
        wall += d;
    }
    void send(K kind, std::optional<std::int64_t> cursor = std::nullopt, std::optional<std::string> origin = std::nullopt) {
        StreamMsg msg = StreamMsg::of(kind, machine.generation());
        msg.cursor = cursor;
        msg.origin = std::move(origin);
        machine.handle(msg, now);
    }
    // Turns until `at` in steps the way the thread would.
    void run_until(StreamInstant at) {
        while (now < at) {
            auto until = turn();
            if (!until || *until > at) until = at;
            advance(std::chrono::duration_cast<std::chrono::milliseconds>(*until - now));
        }
        turn();
    }
};

TEST_F(StreamMachineTest, FirstSignOfLiveGoesLiveAndStartsOneRunAfterTheDelay) {
    start();
    turn();
    ASSERT_EQ(env.connects.size(), 1u);
    send(K::Heartbeat);
    EXPECT_EQ(env.lives, std::vector<bool>{true});
    // Three changes within the delay still make one run, 0.3 s after the first sign of life.
    advance(100ms);
    send(K::Change, 5, "other");
    send(K::Change, 6, "other");
    advance(199ms);
    turn();
    EXPECT_EQ(env.passes, 0);
    advance(1ms);
    turn();
    EXPECT_EQ(env.passes, 1);
    // A change during the run makes exactly one more, 0.3 s after it ends.
    send(K::Change, 7, "other");
    send(K::Change, 8, "other");
    machine.handle(StreamMsg::pass_done(true, 8), now);
    advance(300ms);
    turn();
    EXPECT_EQ(env.passes, 2);
    machine.handle(StreamMsg::pass_done(true, 8), now);
    advance(5s);
    turn();
    EXPECT_EQ(env.passes, 2);
}

TEST_F(StreamMachineTest, OwnChangesKeepTheConnectionAliveButStartNoRun) {
    start();
    turn();
    send(K::Connected);
    advance(1s);
    turn();
    EXPECT_EQ(env.passes, 1);  // the first sign of life
    machine.handle(StreamMsg::pass_done(true, 0), now);
    send(K::Change, 9, "me");
    advance(2s);
    turn();
    EXPECT_EQ(env.passes, 1);
    EXPECT_TRUE(machine.live());
}

TEST_F(StreamMachineTest, CatchUpRunsAreLimitedAndStopAtTheAnnouncedCursor) {
    start();
    turn();
    send(K::Connected);
    send(K::Change, 42, "other");
    advance(300ms);
    turn();
    ASSERT_EQ(env.passes, 1);
    for (int i = 0; i < 5; ++i) {
        machine.handle(StreamMsg::pass_done(true, 40), now);
        advance(1s);
        turn();
    }
    EXPECT_EQ(env.passes, 4);  // the run and three catch-ups
}

TEST_F(StreamMachineTest, SilenceRulesDropTheConnection) {
    start();
    turn();
    // No sign of life within 20 s.
    run_until(now + 20s);
    EXPECT_EQ(env.logs, std::vector<std::string>{"silent too long"});
    EXPECT_EQ(env.aborts.size(), 1u);
    EXPECT_TRUE(machine.next_attempt());

    // With heartbeats every 25 s the limit becomes 50 s; before the second one it is 1860 s.
    run_until(*machine.next_attempt());
    ASSERT_EQ(env.connects.size(), 2u);
    send(K::Heartbeat);
    advance(1000s);
    turn();
    EXPECT_TRUE(machine.connected());
    send(K::Heartbeat);  // gap 1000 s
    advance(25s);
    send(K::Heartbeat);
    // The largest gap counts: 2000 s of silence allowed.
    advance(1999s);
    turn();
    EXPECT_TRUE(machine.connected());
    advance(1s);
    turn();
    EXPECT_FALSE(machine.connected());
}

TEST_F(StreamMachineTest, BackoffGrowsWithJitterAndResetsAfterAStableConnection) {
    start();
    env.jitter = 0.999;
    std::vector<std::int64_t> delays;
    for (int i = 0; i < 8; ++i) {
        turn();
        send(K::ConnectFailed);
        delays.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(*machine.next_attempt() - now).count());
        now = *machine.next_attempt();
        wall += 1ms;
    }
    EXPECT_EQ(delays, (std::vector<std::int64_t>{1499, 2998, 5996, 11992, 23984, 47968, 60000, 60000}));

    env.jitter = 0.0;
    turn();
    send(K::Heartbeat);
    advance(30s);
    send(K::StreamFailed);
    EXPECT_EQ(machine.attempts(), 1u);
    EXPECT_EQ(*machine.next_attempt() - now, 1000ms);  // the lower bound of every delay
}

TEST_F(StreamMachineTest, AUnauthorizedConnectionGetsOneRefreshedToken) {
    start();
    turn();
    send(K::Unauthorized);
    EXPECT_EQ(env.refreshed_asks, (std::vector<bool>{false, true}));
    EXPECT_EQ(env.connects.size(), 2u);
    send(K::Unauthorized);
    EXPECT_EQ(env.connects.size(), 2u);
    EXPECT_TRUE(machine.next_attempt());
}

TEST_F(StreamMachineTest, NetworkSleepAndSignOut) {
    start();
    turn();
    send(K::Heartbeat);
    machine.handle(StreamMsg::network(false), now);
    EXPECT_FALSE(machine.live());
    EXPECT_FALSE(machine.connected());
    turn();
    EXPECT_EQ(env.connects.size(), 1u);
    machine.handle(StreamMsg::network(true), now);
    turn();
    EXPECT_EQ(env.connects.size(), 2u);

    // The computer slept: the wall clock jumped ahead of the monotonic one.
    send(K::Heartbeat);
    wall += 60s;
    turn();
    EXPECT_EQ(env.connects.size(), 3u);  // reconnected at once

    // Signed out: Wake finds the stream unwanted; nothing more is scheduled.
    env.is_wanted = false;
    machine.handle(StreamMsg::wake(), now);
    EXPECT_FALSE(machine.connected());
    EXPECT_FALSE(turn());
    // Stale messages of an old connection change nothing.
    machine.handle(StreamMsg::of(K::Heartbeat, 2), now);
    EXPECT_FALSE(machine.live());
}

}  // namespace
}  // namespace caldrow
