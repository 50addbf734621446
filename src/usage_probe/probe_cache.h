#pragma once
// Live plan-usage answers asked of the agent, per workspace: the last usable answer (reused for
// 300 s), the last unusable one, the cool-down after a failure, and whether a probe runs.

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "support/json.h"

namespace caldrow {

struct ProbeEntry {
    using Clock = std::chrono::steady_clock;
    struct Usable {
        std::string answer;  // JSON text, as the agent sent it
        std::uint64_t fetched_at = 0;
        Clock::time_point fetched;
    };
    struct Unusable {
        std::string answer;
        std::uint64_t fetched_at = 0;
    };
    std::optional<Usable> usable;
    std::optional<Unusable> unusable;
    std::optional<Clock::time_point> retry_after;
    bool in_flight = false;
};

struct ProbeCache {
    std::mutex mutex;
    std::map<std::string, ProbeEntry> entries;
    // How long one probe waits for the answer; tests shorten it.
    std::chrono::milliseconds deadline{25'000};
};

}  // namespace caldrow
