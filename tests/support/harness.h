#pragma once
// Drives commands through the dispatcher by name, the way the page does, and waits for the
// answer. Each Harness owns a state registry, a recording emitter and a dispatcher with every
// command registered; state objects are added by the test (or by manage_states).

#include <chrono>
#include <string>

#include <nlohmann/json.hpp>

#include "fakes/recording_emitter.h"
#include "core/dispatcher.h"
#include "core/state.h"
#include "support/json.h"

namespace caldrow::testing {

struct Reply {
    bool ok = false;
    Json value;  // the answer's value, or the error sentence as a JSON string

    // The error sentence; empty for a success.
    std::string error() const { return ok ? std::string() : value.get<std::string>(); }
};

class Harness {
public:
    // `with_states` registers the managed state objects of start-up (loading stores from the
    // data folder under the current HOME).
    explicit Harness(bool with_states = true);

    StateRegistry state;
    RecordingEmitter events;
    Dispatcher dispatcher;

    // Invokes `command` with JSON arguments and waits for its answer (sync or async).
    Reply call(const std::string& command, const Json& args = Json::object(),
               std::chrono::milliseconds timeout = std::chrono::seconds(60));
    Reply call_bytes(const std::string& command, Bytes payload);
};

}  // namespace caldrow::testing
