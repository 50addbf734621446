#pragma once
// The content-security policy of the page and the per-response nonces written into it.

#include <string>
#include <string_view>
#include <vector>

namespace caldrow {

// Scripts only from our own origin; images and fonts also from data: URLs; styles also inline;
// connections only to our origin and the shell's IPC.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; "
    "font-src 'self' data:; script-src 'self'; connect-src 'self' ipc: caldrow://localhost";

// A fresh nonce: 128 random bits as 32 lower-case hexadecimal digits.
std::string make_nonce();

// The policy of one HTML response: the script hashes ("sha256-…", without quotes) and the
// nonce added to script-src. Styles keep 'unsafe-inline' (a nonce there would switch it off
// and break the inline styles the policy admits), so the nonce goes to scripts only.
std::string html_policy(const std::vector<std::string>& script_hashes, std::string_view nonce);

// `html` with nonce="<nonce>" added to every <script> and <style> start tag.
std::string add_nonce(std::string_view html, std::string_view nonce);

}  // namespace caldrow
