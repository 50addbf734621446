#pragma once
// The user's own OpenSSH files: hosts read from ~/.ssh/config, and a host's keys removed from
// ~/.ssh/known_hosts.

#include <cstdint>
#include <string>
#include <string_view>

#include "support/json.h"
#include "support/result.h"

namespace caldrow {

class Dispatcher;

// One ConfigHost per named Host entry of the config text, in file order.
Json parse_ssh_config(std::string_view text);

// The name known_hosts files a host's key under: the name alone for port 22 (or 0), else "[name]:port".
Result<std::string> known_hosts_pattern(std::string_view name, std::uint16_t port);

// ssh_config_import and ssh_forget_host_key.
void register_known_hosts_commands(Dispatcher& dispatcher);

}  // namespace caldrow
