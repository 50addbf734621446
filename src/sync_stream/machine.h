#pragma once
// The live stream's state machine: when to connect, reconnect with jittered back-off, drop a
// silent connection, start a run after a change from another machine, and catch up. It owns
// no thread and reads no clock: the "sync-stream" thread (and the tests) drive it with the
// time and the messages, and it acts through StreamEnv.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "sync_stream/messages.h"

namespace caldrow {

using StreamInstant = std::chrono::steady_clock::time_point;
using StreamWall = std::chrono::system_clock::time_point;

class StreamEnv {
public:
    virtual ~StreamEnv() = default;
    virtual bool wanted() = 0;
    // An access token (a refreshed one when asked), or none.
    virtual std::optional<std::string> token(bool refreshed) = 0;
    virtual bool signed_in() = 0;
    virtual void connect(std::uint64_t generation, const std::string& token) = 0;
    virtual void abort(std::uint64_t generation) = 0;
    virtual void start_pass() = 0;
    virtual void set_live(bool live) = 0;
    virtual void log(const std::string& text) = 0;
    virtual double random() = 0;  // uniform in [0, 1)
};

struct StreamSettings {
    std::chrono::milliseconds run_delay{300};
    std::chrono::milliseconds backoff_base{1000};
    std::chrono::milliseconds backoff_cap{60000};
    std::chrono::milliseconds stable{30000};
    std::chrono::milliseconds first_sign{20000};
    std::chrono::milliseconds silence_without_rhythm{1860000};
    std::chrono::milliseconds silence_floor{10000};
    std::chrono::milliseconds longest_wait{10000};
    std::chrono::milliseconds sleep_threshold{15000};
    std::chrono::milliseconds catch_up_delay{1000};
    unsigned catch_up_limit = 3;
};

class StreamMachine {
public:
    StreamMachine(StreamEnv& env, std::string device, StreamSettings settings = {})
        : env_(env), device_(std::move(device)), settings_(settings) {}

    void start(StreamInstant now, StreamWall wall);
    // One loop turn up to the wait: answers when the wait must end, or none to wait for ever.
    std::optional<StreamInstant> turn(StreamInstant now, StreamWall wall);
    void handle(const StreamMsg& msg, StreamInstant now);
    // The wait ended without a message.
    void timed_out();
    // The channel closed: the thread ends.
    void stop();

    bool connected() const { return connection_.has_value(); }
    bool live() const { return live_; }
    std::uint32_t attempts() const { return attempts_; }
    std::optional<StreamInstant> next_attempt() const { return next_attempt_; }
    std::optional<StreamInstant> pending_pass() const { return pending_pass_; }
    bool pass_running() const { return pass_running_; }
    std::uint64_t generation() const { return connection_ ? connection_->generation : 0; }

private:
    struct Connection {
        std::uint64_t generation;
        StreamInstant started_at;
        StreamInstant last_activity;
    };

    void disconnect();
    void reset();
    void recheck_wanted();
    void connect(const std::string& token, StreamInstant now);
    void drop_connection(StreamInstant now);
    void schedule_reconnect(StreamInstant now);
    void ask_for_pass(StreamInstant now);
    void set_live(bool live);
    std::optional<StreamInstant> silence_deadline() const;

    StreamEnv& env_;
    std::string device_;
    StreamSettings settings_;

    bool wanted_ = false;
    bool online_ = true;
    std::uint32_t attempts_ = 0;
    std::optional<StreamInstant> next_attempt_;
    std::optional<StreamInstant> pending_pass_;
    bool pass_running_ = false;
    bool rerun_ = false;
    std::int64_t highest_cursor_ = 0;
    unsigned catch_up_ = 0;
    bool token_retried_ = false;
    bool live_ = false;
    std::uint64_t generations_ = 0;
    std::optional<Connection> connection_;
    std::optional<StreamInstant> live_since_;
    std::optional<StreamInstant> last_heartbeat_;
    std::optional<StreamInstant::duration> heartbeat_gap_;
    StreamInstant last_mono_{};
    StreamWall last_wall_{};
    StreamInstant now_{};  // the time of the message or turn in hand
};

}  // namespace caldrow
