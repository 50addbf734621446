#pragma once
// Real pseudo-terminal sessions driven through the dispatcher, with the events they emit
// collected per session id.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pty/pty_state.h"
#include "support/harness.h"
#include "support/temp_home.h"

namespace caldrow::testing {

// What the events of one test said, read incrementally.
struct Collected {
    std::map<std::string, std::string> output;      // decoded pty-data per id
    std::map<std::string, std::size_t> chunks;      // pty-data events per id
    std::map<std::string, std::size_t> largest;     // the largest pty-data chunk per id
    std::map<std::string, std::vector<Json>> exits;  // pty-exit codes per id
    std::size_t cursor = 0;

    void consume(const std::vector<RecordedEvent>& events);
};

class PtyTest : public ::testing::Test {
protected:
    PtyTest();
    ~PtyTest() override;

    // Starts a session; the arguments are pty_create's.
    Reply create(const std::string& id, const Json& extra = Json::object());
    void write(const std::string& id, const std::string& text);
    void ack(const std::string& id, std::uint64_t bytes);
    void kill(const std::string& id);

    // Waits until `condition` holds for what was collected; answers whether it did.
    bool wait_until(const std::function<bool(const Collected&)>& condition,
                    std::chrono::milliseconds timeout = std::chrono::seconds(30));
    bool wait_output_contains(const std::string& id, const std::string& text,
                              std::chrono::milliseconds timeout = std::chrono::seconds(30));
    // The first pty-exit of `id`.
    std::optional<Json> wait_exit(const std::string& id, std::chrono::milliseconds timeout = std::chrono::seconds(30));
    Collected snapshot();

    // The session's gate, while the session is live.
    std::shared_ptr<FlowGate> gate_of(const std::string& id);
    // Polls until the session's reader waits for acknowledgements.
    bool wait_paused(const std::string& id, std::chrono::milliseconds timeout = std::chrono::seconds(30));
    // Polls until no more than `count` reader threads run.
    static bool wait_readers_at_most(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(30));

    TempHome home;
    Harness h;

private:
    // Tests change these; the next test of the same process gets them back.
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_env_;
    std::mutex collected_mutex_;
    Collected collected_;
};

// The bytes of a JSON list of byte values, as pty_load_scrollback answers them.
std::string bytes_of(const Json& list);

// Polls `condition` every 10 ms until it holds or `timeout` passes.
bool poll_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout);

}  // namespace caldrow::testing
