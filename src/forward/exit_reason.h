#pragma once
// What a forward's ssh said when it ended by itself: its own words from its standard error, so
// that a tunnel that never came up (a refused sign-in, a port in use) says why.

#include <optional>
#include <string>
#include <string_view>

namespace caldrow {

// The reason for the row of a forward whose ssh ended with `wait_status` after writing
// `errors`: ssh's last lines (at most three) without its notices of newly trusted host keys,
// joined by spaces; a sentence naming the exit code or signal when it said nothing. None for a
// clean exit. A host key refused for not being confirmed yet reads as what to do about it; a
// changed one in ssh's words, which name the key trusted before.
std::optional<std::string> forward_exit_reason(std::string_view errors, int wait_status);

// ssh's line about a local IPv4 listening address it couldn't take because something else holds
// it ("bind [127.0.0.1]:8080: Address already in use"). ssh carries on with the addresses it could
// take (ExitOnForwardFailure ends it only when it took none), so a client of localhost would meet
// whatever holds it: such a forward fails with these words. An address the machine doesn't have
// (no IPv6 on loopback) is no such failure, and neither is a taken IPv6 address alone, which
// ipv6_taken_note words.
std::optional<std::string> taken_listen_address(std::string_view errors);

// What the row of a forward that runs on its IPv4 address says when another program holds its
// IPv6 one ("bind [::1]:8080: Address already in use"): IPv6 clients reach that program.
std::optional<std::string> ipv6_taken_note(std::string_view errors);

}  // namespace caldrow
