#pragma once
// How the error text of an ssh or sftp run reads when the run needs the user first: a sign-in
// batch mode can't make (a key refused, a password wanted), a host key not confirmed yet, which a
// run carrying a saved password refuses before it signs in, or a host key that differs from the
// one trusted before.

#include <optional>
#include <string>
#include <string_view>

namespace caldrow {

// How ssh turned down the server's host key, if it did. `unknown`: no key is known for the host
// and strict checking refuses a new one. `changed`: the server's key differs from the one known
// (or a known key was revoked) — maybe a reinstall, maybe someone in between, which a shell
// refuses as well, so it is never told as a key to accept.
enum class HostKeyRefusal { none, unknown, changed };
HostKeyRefusal host_key_refusal(std::string_view text);

// A sign-in batch mode couldn't make. Never a run whose host key ssh turned down: nothing was
// signed in to, whatever its words say about passwords.
bool looks_like_auth_failure(std::string_view text);

// What the user reads for a key refused as unknown: the password stayed here, and where to
// confirm the key.
extern const std::string_view kUnknownHostKeyText;
// ssh's last word on a changed key, which the page reads as one. sftp adds its own "Connection
// closed" after it, so a run's last line alone wouldn't tell.
extern const std::string_view kChangedHostKeyLine;

// The short text of a run whose host key ssh turned down (the two above); none for another run.
std::optional<std::string> host_key_refusal_text(std::string_view text);

// The sentence of the remote file commands for a run that needs the user first; none otherwise.
std::optional<std::string> needs_terminal_text(std::string_view text);

}  // namespace caldrow
