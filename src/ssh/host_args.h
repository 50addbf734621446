#pragma once
// The pieces of an ssh command line that name a saved host, shared by every feature that
// connects to one, and the checks that keep a stored value from becoming an ssh option.

#include <optional>
#include <string>
#include <vector>

#include "hosts/records.h"
#include "support/result.h"

namespace caldrow {

// Refuses a host whose address, user or jump host could change what ssh does: a leading "-",
// white space, control characters or shell characters. Stored and synced records skip the
// editor's checks, so every command line checks again.
Result<void> check_ssh_target(const Host& host);

// "-p" unless port 22, identity file, jump host, then "--" and the target ("user@host").
std::vector<std::string> ssh_host_args(const Host& host);

// The refusal for a host whose target changed on another machine and awaits confirmation.
std::optional<std::string> target_unconfirmed_message(const Host& host);

}  // namespace caldrow
