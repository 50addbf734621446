/*
 * Drives terminal sessions through the harness's calls and gathers the events they send back. The
 * waits feed recorded events into one running Collected, so their conditions see the output so far
 * and not just the latest chunk. collected_mutex_ guards that record, while the session table and
 * each flow gate have mutexes of their own.
 */
#include "pty_fixture.h"

#include <algorithm>
#include <cstdlib>
#include <thread>

#include <nlohmann/json.hpp>

#include "pty/reader.h"
#include "support/codec.h"

namespace caldrow::testing {

// The cursor outlives the call, so each event is added once although the same list is passed
// again. This needs a list that only grows at its end.
void Collected::consume(const std::vector<RecordedEvent>& events) {
    for (; cursor < events.size(); ++cursor) {
        const auto& event = events[cursor];
        if (event.name != "pty-data" && event.name != "pty-exit") continue;
        Json payload = Json::parse(event.payload);
        const std::string id = payload["id"].get<std::string>();
        if (event.name == "pty-data") {
            auto bytes = base64_decode(payload["data"].get<std::string>());
            // A failed ASSERT returns before the cursor moves on, so the next call meets the same
            // event and fails again.
            ASSERT_TRUE(bytes.has_value()) << "pty-data that is not Base64";
            output[id] += *bytes;
            ++chunks[id];
            largest[id] = std::max(largest[id], bytes->size());
        } else {
            exits[id].push_back(payload["code"]);
        }
    }
}

// The condition is tested before the deadline, so one that already holds succeeds even with a zero
// timeout.
bool poll_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// nullopt marks a variable that was not set, so the destructor unsets it instead of leaving it
// empty. A derived fixture's constructor runs after this one, so its own setenv cannot spoil the
// saved values.
PtyTest::PtyTest() {
    for (const char* name : {"SHELL", "CALDROW_LAUNCH_TOKEN"}) {
        const char* value = std::getenv(name);
        saved_env_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
}

PtyTest::~PtyTest() {
    // Readers are detached and reach the harness's state and emitter: end every session and
    // wait for every reader before those go away.
    std::vector<std::string> ids;
    {
        // The ids are copied so that pty_kill runs with the mutex free and may change the table.
        auto& ptys = h.state.get<PtyState>();
        std::lock_guard lock(ptys.mutex);
        for (const auto& [id, session] : ptys.sessions) ids.push_back(id);
    }
    for (const auto& id : ids) h.call("pty_kill", Json{{"id", id}});
    EXPECT_TRUE(wait_readers_at_most(0)) << "a reader thread outlived its test";
    for (const auto& [name, value] : saved_env_) {
        if (value) setenv(name.c_str(), value->c_str(), 1);
        else unsetenv(name.c_str());
    }
}

Reply PtyTest::create(const std::string& id, const Json& extra) {
    Json args = {{"id", id}, {"cols", 80}, {"rows", 24}};
    // Extra keys replace the defaults: {"cols", 100} turns 80 into 100. The reply is returned
    // unchecked, so a test can expect an error.
    for (const auto& [key, value] : extra.items()) args[key] = value;
    return h.call("pty_create", args);
}

void PtyTest::write(const std::string& id, const std::string& text) {
    auto reply = h.call("pty_write", Json{{"id", id}, {"data", text}});
    ASSERT_TRUE(reply.ok) << reply.error();
}

void PtyTest::ack(const std::string& id, std::uint64_t bytes) {
    auto reply = h.call("pty_ack", Json{{"id", id}, {"bytes", bytes}});
    ASSERT_TRUE(reply.ok) << reply.error();
}

void PtyTest::kill(const std::string& id) {
    auto reply = h.call("pty_kill", Json{{"id", id}});
    ASSERT_TRUE(reply.ok) << reply.error();
}

// The condition runs with collected_mutex_ held, so it must work from its argument and not call
// snapshot() or another wait.
bool PtyTest::wait_until(const std::function<bool(const Collected&)>& condition, std::chrono::milliseconds timeout) {
    return h.events.wait_for(
        [&](const std::vector<RecordedEvent>& events) {
            std::lock_guard lock(collected_mutex_);
            collected_.consume(events);
            return condition(collected_);
        },
        timeout);
}

bool PtyTest::wait_output_contains(const std::string& id, const std::string& text, std::chrono::milliseconds timeout) {
    return wait_until(
        [&](const Collected& c) {
            // The search covers the joined output, so text split over two chunks is still found.
            auto it = c.output.find(id);
            return it != c.output.end() && it->second.find(text) != std::string::npos;
        },
        timeout);
}

std::optional<Json> PtyTest::wait_exit(const std::string& id, std::chrono::milliseconds timeout) {
    if (!wait_until([&](const Collected& c) { return c.exits.contains(id); }, timeout)) return std::nullopt;
    return snapshot().exits.at(id).front();
}

Collected PtyTest::snapshot() {
    // The condition is true at once; the wait is there to take in events recorded since the last
    // one.
    wait_until([](const Collected&) { return true; }, std::chrono::milliseconds(1));
    std::lock_guard lock(collected_mutex_);
    return collected_;
}

// The shared pointer keeps the gate alive for the caller even if the session leaves the table. An
// unknown id gives null, on which wait_paused returns false without polling.
std::shared_ptr<FlowGate> PtyTest::gate_of(const std::string& id) {
    auto& ptys = h.state.get<PtyState>();
    std::lock_guard lock(ptys.mutex);
    auto it = ptys.sessions.find(id);
    return it == ptys.sessions.end() ? nullptr : it->second.gate;
}

bool PtyTest::wait_paused(const std::string& id, std::chrono::milliseconds timeout) {
    auto gate = gate_of(id);
    if (!gate) return false;
    return poll_until(
        [&] {
            std::lock_guard lock(gate->mutex);
            return gate->paused;
        },
        timeout);
}

bool PtyTest::wait_readers_at_most(std::size_t count, std::chrono::milliseconds timeout) {
    return poll_until([&] { return live_pty_readers() <= count; }, timeout);
}

std::string bytes_of(const Json& list) {
    std::string out;
    // Each number is one byte: 200 becomes the char with the bits 0xC8, whether char is signed or
    // not.
    for (const auto& b : list) out += static_cast<char>(b.get<int>());
    return out;
}

}  // namespace caldrow::testing
