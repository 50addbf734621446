#pragma once
// Whether the agent is signed in for a workspace or account, asked of the agent itself
// ("claude auth status --json") in the workspace's environment.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "claude_status/auth_cache.h"
#include "support/json.h"

namespace caldrow {

// The status the agent printed, or the default for anything but one object of the known shape.
// Strings are cut to their limits on a character boundary.
AuthStatus parse_auth_status_output(std::string_view output);

// A copy of the cached status while it is fresh: 2 s when forced, else 300 s for a signed-in
// status and 10 s for any other.
std::optional<AuthStatus> cached_auth_status(const std::optional<AuthCache::Entry>& entry, bool force,
                                             std::chrono::steady_clock::time_point now);

Json auth_status_json(const AuthStatus& status);

}  // namespace caldrow
