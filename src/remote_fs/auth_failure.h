#pragma once
// How the error text of an ssh or sftp run reads when the run needs the user at a terminal
// first: a sign-in batch mode can't make (a key refused, a password wanted), or a host key not
// confirmed yet, which a run carrying a saved password refuses before it signs in.

#include <optional>
#include <string>
#include <string_view>

namespace caldrow {

bool looks_like_auth_failure(std::string_view text);

// ssh's refusal of a host key it doesn't know under strict checking.
bool refused_unknown_host_key(std::string_view text);

// What the user reads for that refusal: the password stayed here, and where to confirm the key.
extern const std::string_view kUnknownHostKeyText;

// The sentence of the remote file commands for a run that needs the user first; none otherwise.
std::optional<std::string> needs_terminal_text(std::string_view text);

}  // namespace caldrow
