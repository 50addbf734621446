#include "remote_fs/auth_failure.h"

#include "support/ascii_case.h"

namespace caldrow {

const std::string_view kUnknownHostKeyText =
    "This host's key isn't confirmed yet, so Caldrow doesn't sign in to it with a password — open a shell on "
    "the host and accept the key there once you've checked its fingerprint.";

bool looks_like_auth_failure(std::string_view text) {
    const std::string lower = ascii_lower(text);
    for (std::string_view phrase : {"permission denied", "publickey", "batch mode", "password"}) {
        if (lower.find(phrase) != std::string::npos) return true;
    }
    return false;
}

bool refused_unknown_host_key(std::string_view text) {
    // "No ED25519 host key is known for [host]:port and you have requested strict checking."
    return text.find("and you have requested strict checking") != std::string_view::npos;
}

std::optional<std::string> needs_terminal_text(std::string_view text) {
    if (refused_unknown_host_key(text)) return std::string(kUnknownHostKeyText);
    if (looks_like_auth_failure(text)) return "needs interactive auth: open an interactive session to this host first";
    return std::nullopt;
}

}  // namespace caldrow
