#include "remote_fs/auth_failure.h"

#include "support/ascii_case.h"

namespace caldrow {

const std::string_view kUnknownHostKeyText =
    "This host's key isn't confirmed yet, so Caldrow doesn't sign in to it with a password — open a shell on "
    "the host and accept the key there once you've checked its fingerprint.";
const std::string_view kChangedHostKeyLine = "Host key verification failed.";

HostKeyRefusal host_key_refusal(std::string_view text) {
    const std::string lower = ascii_lower(text);
    const auto has = [&](std::string_view phrase) { return lower.find(phrase) != std::string::npos; };
    // Both end "… and you have requested strict checking.": "No ED25519 host key is known for
    // [host]:port" and "ED25519 host key for [host]:port has changed", the latter after the
    // "REMOTE HOST IDENTIFICATION HAS CHANGED" warning (or "POSSIBLE DNS SPOOFING" when the key
    // is known under the host's address instead). A changed key outranks anything else said.
    if (has("remote host identification has changed") || has("has changed and you have requested strict checking") ||
        has("possible dns spoofing detected") || has("revoked host key"))
        return HostKeyRefusal::changed;
    if (has("host key is known for") && has("and you have requested strict checking")) return HostKeyRefusal::unknown;
    return HostKeyRefusal::none;
}

bool looks_like_auth_failure(std::string_view text) {
    if (host_key_refusal(text) != HostKeyRefusal::none) return false;
    const std::string lower = ascii_lower(text);
    for (std::string_view phrase : {"permission denied", "publickey", "batch mode", "password"}) {
        if (lower.find(phrase) != std::string::npos) return true;
    }
    return false;
}

std::optional<std::string> host_key_refusal_text(std::string_view text) {
    switch (host_key_refusal(text)) {
        case HostKeyRefusal::unknown: return std::string(kUnknownHostKeyText);
        case HostKeyRefusal::changed: return std::string(kChangedHostKeyLine);
        case HostKeyRefusal::none: break;
    }
    return std::nullopt;
}

std::optional<std::string> needs_terminal_text(std::string_view text) {
    if (auto refused = host_key_refusal_text(text)) return refused;
    if (looks_like_auth_failure(text)) return "needs interactive auth: open an interactive session to this host first";
    return std::nullopt;
}

}  // namespace caldrow
