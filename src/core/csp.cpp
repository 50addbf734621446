/*
 * Makes a random nonce, writes it into the policy text of an HTML response and marks the page's
 * script and style tags with it. html_policy and add_nonce must get the same nonce for one
 * response, or the browser refuses the inline scripts it marks.
 */
#include "core/csp.h"

#include <sys/random.h>

#include <array>
#include <cctype>
#include <cstdint>

#include <fmt/core.h>

namespace caldrow {

std::string make_nonce() {
    std::array<std::uint8_t, 16> bytes{};
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        // getrandom may give fewer bytes than asked, or -1 when a signal interrupts it, so each
        // round asks only for the rest.
        const ssize_t n = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (n > 0) filled += static_cast<std::size_t>(n);
    }
    std::string out;
    for (auto b : bytes) out += fmt::format("{:02x}", b);
    return out;
}

std::string html_policy(const std::vector<std::string>& script_hashes, std::string_view nonce) {
    std::string extra;
    for (const auto& hash : script_hashes) extra += fmt::format(" '{}'", hash);
    extra += fmt::format(" 'nonce-{}'", nonce);
    std::string policy(kContentSecurityPolicy);
    const std::string_view directive = "script-src 'self'";
    const auto at = policy.find(directive);
    // Inserted right behind 'self' to stay inside script-src; appended at the end, the sources
    // would fall under connect-src.
    policy.insert(at + directive.size(), extra);
    return policy;
}

namespace {
// True when `html` has the tag `name` starting at `at` ("<script" followed by space, ">" or "/").
bool tag_at(std::string_view html, std::size_t at, std::string_view name) {
    if (html.size() < at + 1 + name.size() + 1 || html[at] != '<') return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(html[at + 1 + i])) != name[i]) return false;
    }
    // The size check above guarantees this character exists. It keeps longer names, such as
    // "scripts", from matching.
    const char next = html[at + 1 + name.size()];
    return next == ' ' || next == '>' || next == '/' || next == '\n' || next == '\t';
}
}  // namespace

std::string add_nonce(std::string_view html, std::string_view nonce) {
    std::string out;
    out.reserve(html.size() + 64);
    const std::string attribute = fmt::format(" nonce=\"{}\"", nonce);
    for (std::size_t i = 0; i < html.size(); ++i) {
        out += html[i];
        for (std::string_view name : {std::string_view("script"), std::string_view("style")}) {
            if (tag_at(html, i, name)) {
                // Copies the name in the page's own case, then skips it, so the attribute lands
                // before any others.
                out.append(html.substr(i + 1, name.size()));
                out += attribute;
                i += name.size();
                break;
            }
        }
    }
    return out;
}

}  // namespace caldrow
