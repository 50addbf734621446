#pragma once
// A saved host as ssh itself resolves it ("ssh -G"): the user's ssh config may give an alias its
// real address, port, user or host key alias.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace caldrow {

struct Host;

struct ResolvedTarget {
    std::optional<std::string> user, hostname, hostKeyAlias, proxyJump;
    std::optional<std::uint16_t> port;
};

// Runs "/usr/bin/ssh -G" with the host's arguments. Nothing is resolved when ssh can't run, fails
// or the host's values can't be put on an ssh command line.
ResolvedTarget resolve_ssh_target(const Host& host);

// The lines of "ssh -G" output, "keyword value" each; later lines win.
ResolvedTarget parse_ssh_g_output(std::string_view text);

// A port number from 0 to 65535, an optional leading "+" allowed.
std::optional<std::uint16_t> read_port(std::string_view text);

}  // namespace caldrow
