#pragma once
// A quiet visit to a host: TCP latency, then one batch ssh run of a fixed script that names the
// system, its uptime and load; and the connection test that checks a host's settings.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "support/json.h"

namespace caldrow {

class Dispatcher;

struct ProbeResult {
    std::optional<std::uint64_t> latencyMs;
    std::optional<std::string> system;
    std::optional<std::uint64_t> uptimeSecs;
    std::optional<std::pair<double, double>> load;
    std::optional<std::string> error;
};

Json probe_result_json(const ProbeResult& result);
ProbeResult parse_probe_output(std::string_view text);
std::optional<std::uint64_t> tcp_latency_ms(const std::string& hostname, std::uint16_t port);
// "linux", "macos", "windows" or "other" for a "uname -s" line; nothing for an empty one.
std::optional<std::string> os_family(std::string_view line);

// ssh_probe and ssh_test.
void register_probe_commands(Dispatcher& dispatcher);

}  // namespace caldrow
