#pragma once
// Asking the agent itself how much of the account's plan is used: the agent is started in the
// workspace's environment, speaks stream-JSON control requests ("initialize", then "get_usage"),
// and is ended once it answered.

#include <chrono>
#include <optional>
#include <string>
#include <variant>

#include "usage_probe/probe_cache.h"
#include "workspace/record.h"

namespace caldrow {

struct ProbeFailure {
    enum class Kind { NotInstalled, ShellTooSlow, CouldNotStart, Refused, Stopped, TimedOut, StillAsking, CoolingDown };
    Kind kind;
    std::string text;                // the error text, the agent's refusal or its standard error tail
    std::optional<int> exit_code;    // Stopped: when the agent had exited normally
    std::int64_t seconds_left = 0;   // CoolingDown
};

// The answer's JSON text, or why there is none.
using ProbeOutcome = std::variant<std::string, ProbeFailure>;

std::string usage_failure_message(const ProbeFailure& failure);

// The control lines written to the agent (keys in byte order, no spaces, ending in a line feed).
std::string probe_control_request(std::string_view request_id, const Json& request);
std::string probe_refuse_request(std::string_view agent_request_id);

// Whether an answer carries the usage windows or says the account has none.
bool usable_answer(const Json& answer);

ProbeOutcome run_usage_probe(const Workspace& workspace, std::chrono::milliseconds deadline);

// What a request does given the workspace's entry: answer from it (JSON reply text), fail, or
// start a probe (nothing).
std::optional<std::variant<Json, ProbeFailure>> decide_from_cache(const ProbeEntry& entry,
                                                                  ProbeEntry::Clock::time_point now);

class Dispatcher;
void register_usage_probe_commands(Dispatcher& dispatcher);

}  // namespace caldrow
