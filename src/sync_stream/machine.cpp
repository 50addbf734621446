/*
 * Drives one event stream connection and the sync passes that follow from it, as state changed by
 * time and by messages. After start, the caller repeats turn, which does whatever is due and
 * answers a deadline, followed by handle for a message or timed_out for none. Timers are plain
 * instants that turn compares with the time it is given, so nothing fires between calls.
 * Connections are told apart by generation, and a pass is asked for when a stream first shows life
 * or reports a foreign change.
 */
#include "sync_stream/machine.h"

#include <algorithm>

namespace caldrow {

using std::chrono::duration_cast;
using std::chrono::milliseconds;

void StreamMachine::start(StreamInstant now, StreamWall wall) {
    last_mono_ = now;
    last_wall_ = wall;
    now_ = now;
    wanted_ = env_.wanted();
    if (!wanted_) {
        disconnect();
        reset();
    }
}

void StreamMachine::set_live(bool live) {
    if (live_ == live) return;
    live_ = live;
    env_.set_live(live);
}

// Harmless to repeat, which turn relies on while offline or unwanted. It schedules no retry: that
// is left to the caller.
void StreamMachine::disconnect() {
    if (connection_) {
        env_.abort(connection_->generation);
        connection_.reset();
    }
    set_live(false);
}

// pass_running_ stays as it is, because a pass already started still reports PassDone and turn
// must not start a second one beside it.
void StreamMachine::reset() {
    next_attempt_.reset();
    attempts_ = 0;
    token_retried_ = false;
    pending_pass_.reset();
    rerun_ = false;
    highest_cursor_ = 0;
}

void StreamMachine::recheck_wanted() {
    wanted_ = env_.wanted();
    if (!wanted_) {
        disconnect();
        reset();
    }
}

void StreamMachine::connect(const std::string& token, StreamInstant now) {
    if (connection_) env_.abort(connection_->generation);
    set_live(false);
    ++generations_;
    connection_ = Connection{generations_, now, now};
    // Back to the state before the first message: silence_deadline applies first_sign again, and
    // the heartbeat rhythm is learned anew.
    live_since_.reset();
    last_heartbeat_.reset();
    heartbeat_gap_.reset();
    env_.connect(generations_, token);
}

void StreamMachine::drop_connection(StreamInstant now) {
    const auto since = live_since_;
    disconnect();
    // Only a connection that was live for the stable time earns a fresh back-off; one that dies
    // soon after connecting keeps climbing.
    if (since && now - *since >= settings_.stable) attempts_ = 0;
    schedule_reconnect(now);
}

void StreamMachine::schedule_reconnect(StreamInstant now) {
    // Doubles per attempt, then spreads by a factor from 0.5 to below 1.5. With the default
    // settings, attempts_ at 3 gives 8000 ms, so 4000 to just under 12000; the clamp keeps the
    // result between base and cap. Limiting n to 16 keeps the shift within range.
    const unsigned n = std::min<std::uint32_t>(attempts_, 16);
    double delay = std::min<double>(settings_.backoff_base.count() * double(1u << n), settings_.backoff_cap.count());
    delay *= 0.5 + env_.random();
    delay = std::clamp<double>(delay, settings_.backoff_base.count(), settings_.backoff_cap.count());
    if (attempts_ != UINT32_MAX) ++attempts_;
    next_attempt_ = now + milliseconds(static_cast<std::int64_t>(delay));
}

void StreamMachine::ask_for_pass(StreamInstant now) {
    if (!wanted_) return;
    // A running pass may already be past the new change, so one more follows it, however many
    // requests arrive meanwhile.
    if (pass_running_) {
        rerun_ = true;
        return;
    }
    const auto at = now + settings_.run_delay;
    // The earlier time stands, so a steady flow of changes can't keep postponing the pass.
    pending_pass_ = pending_pass_ ? std::min(*pending_pass_, at) : at;
}

std::optional<StreamInstant> StreamMachine::silence_deadline() const {
    if (!connection_) return std::nullopt;
    if (!live_since_) return connection_->started_at + settings_.first_sign;
    if (!heartbeat_gap_) return connection_->last_activity + settings_.silence_without_rhythm;
    // Twice the longest gap seen, but not below the floor: with the defaults a 30 s gap allows 60
    // s, a 2 s gap 10 s instead of 4 s.
    const auto limit = std::max<StreamInstant::duration>(*heartbeat_gap_ * 2, settings_.silence_floor);
    return connection_->last_activity + limit;
}

std::optional<StreamInstant> StreamMachine::turn(StreamInstant now, StreamWall wall) {
    now_ = now;
    // The computer slept: the wall clock moved on, the monotonic clock did not.
    if (wall >= last_wall_) {
        const auto wall_step = duration_cast<milliseconds>(wall - last_wall_);
        const auto mono_step = duration_cast<milliseconds>(now - last_mono_);
        // With the default 15 s threshold, a wall step of 60 s against a monotonic step of 10 s
        // counts as sleep. Clearing the retry time lets the connect step below run in this same
        // turn.
        if (wall_step > mono_step + settings_.sleep_threshold) {
            disconnect();
            attempts_ = 0;
            next_attempt_.reset();
            recheck_wanted();
        }
    }
    last_wall_ = wall;
    last_mono_ = now;

    // Comes before the connect step, so the retry time set by a drop is already respected there.
    if (auto deadline = silence_deadline(); deadline && now >= *deadline) {
        env_.log("silent too long");
        drop_connection(now);
    }

    if (!pass_running_ && pending_pass_ && now >= *pending_pass_) {
        pending_pass_.reset();
        pass_running_ = true;
        env_.start_pass();
    }

    if (!wanted_ || !online_) {
        disconnect();
    } else if (!connection_ && (!next_attempt_ || now >= *next_attempt_)) {
        next_attempt_.reset();
        if (auto token = env_.token(false)) {
            connect(*token, now);
        } else if (!env_.signed_in()) {
            recheck_wanted();
        } else {
            schedule_reconnect(now);
        }
    }

    std::optional<StreamInstant> until = pending_pass_;
    auto earliest = [&](std::optional<StreamInstant> t) {
        if (t) until = until ? std::min(*until, *t) : *t;
    };
    if (connection_) earliest(silence_deadline());
    else if (wanted_ && online_) earliest(next_attempt_);
    // Nothing is timed, so only a message can change anything. Otherwise longest_wait caps the
    // wait, which also brings regular sleep checks and timed_out calls.
    if (!until && !pass_running_ && !connection_) return std::nullopt;
    earliest(now + settings_.longest_wait);
    return until;
}

void StreamMachine::timed_out() { recheck_wanted(); }

void StreamMachine::stop() { disconnect(); }

void StreamMachine::handle(const StreamMsg& msg, StreamInstant now) {
    using K = StreamMsg::Kind;
    now_ = now;
    // Past this check connection_ is set for the kinds that come from a connection, so the cases
    // below may dereference it.
    if (msg.from_connection() && (!connection_ || msg.generation != connection_->generation)) return;

    switch (msg.kind) {
        case K::Change:
        case K::Connected:
        case K::Heartbeat:
        case K::OtherEvent: {
            connection_->last_activity = now;
            if (msg.kind == K::Heartbeat) {
                if (last_heartbeat_) {
                    const auto gap = now - *last_heartbeat_;
                    heartbeat_gap_ = heartbeat_gap_ ? std::max(*heartbeat_gap_, gap) : gap;
                }
                last_heartbeat_ = now;
            }
            if (!live_since_) {
                live_since_ = now;
                token_retried_ = false;
                set_live(true);
                ask_for_pass(now);
            }
            // A change without an origin differs from device_ too, so it counts as foreign.
            if (msg.kind == K::Change && msg.origin != device_) {
                if (msg.cursor) highest_cursor_ = std::max(highest_cursor_, *msg.cursor);
                ask_for_pass(now);
            }
            break;
        }
        case K::StreamFailed:
            env_.log(msg.text);
            drop_connection(now);
            break;
        case K::ConnectFailed:
            env_.log(msg.text);
            disconnect();
            schedule_reconnect(now);
            break;
        case K::Unauthorized:
            disconnect();
            // One refreshed token is tried; a second refusal before the stream shows life goes to
            // back-off instead of refreshing in a loop.
            if (token_retried_) {
                schedule_reconnect(now);
                break;
            }
            token_retried_ = true;
            if (auto token = env_.token(true)) {
                connect(*token, now);
            } else if (env_.signed_in()) {
                schedule_reconnect(now);
            } else {
                recheck_wanted();
            }
            break;
        case K::Wake:
            recheck_wanted();
            break;
        case K::Network:
            online_ = msg.flag;
            attempts_ = 0;
            next_attempt_.reset();
            if (!online_) disconnect();
            break;
        case K::PassDone: {
            pass_running_ = false;
            const std::int64_t cursor = msg.cursor.value_or(0);
            if (rerun_) {
                rerun_ = false;
                catch_up_ = 0;
                ask_for_pass(now);
            } else if (msg.flag && cursor < highest_cursor_ && catch_up_ < settings_.catch_up_limit) {
                ++catch_up_;
                pending_pass_ = now + settings_.catch_up_delay;
            } else {
                catch_up_ = 0;
                highest_cursor_ = 0;
            }
            break;
        }
    }
}

}  // namespace caldrow
