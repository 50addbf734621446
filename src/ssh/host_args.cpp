#include "ssh/host_args.h"

#include <string_view>

#include "support/text.h"

namespace caldrow {
namespace {

bool is_blank(const std::optional<std::string>& text) { return !text || trim_unicode(*text).empty(); }

// Characters that have no place in a host name, user name or jump host list.
bool unsafe_char(unsigned char c) {
    if (c < 0x20 || c == 0x7f) return true;
    return std::string_view(" \t\"'`$;&|<>(){}*?!\\~#").find(static_cast<char>(c)) != std::string_view::npos;
}

Result<void> check_value(std::string_view what, std::string_view value) {
    if (auto refused = refuse_option_like(what, value); !refused) return refused;
    for (unsigned char c : value)
        if (unsafe_char(c)) return fail(std::string(what) + " holds a character ssh can't be given safely: " + debug_quote(value));
    return {};
}

std::string user_of(const Host& host) {
    std::string user(trim_unicode(host.username));
    return user.starts_with('-') ? std::string() : user;
}

}  // namespace

Result<void> check_ssh_target(const Host& host) {
    std::string_view name = trim_unicode(host.hostname);
    if (name.empty()) return fail("the host has no address");
    if (name != host.hostname) return check_value("hostname", host.hostname);
    if (auto ok = check_value("hostname", name); !ok) return ok;
    if (auto ok = check_value("username", trim_unicode(host.username)); !ok) return ok;
    if (!is_blank(host.jumpHost)) return check_value("jump host", *host.jumpHost);
    return {};
}

std::vector<std::string> ssh_host_args(const Host& host) {
    std::vector<std::string> args;
    if (host.port != 22) args.insert(args.end(), {"-p", std::to_string(host.port)});
    if (!is_blank(host.identityFile)) args.insert(args.end(), {"-i", *host.identityFile, "-o", "IdentitiesOnly=yes"});
    if (!is_blank(host.jumpHost)) args.insert(args.end(), {"-J", *host.jumpHost});
    args.push_back("--");
    std::string user = user_of(host);
    args.push_back(user.empty() ? host.hostname : user + "@" + host.hostname);
    return args;
}

std::optional<std::string> target_unconfirmed_message(const Host& host) {
    if (!host.targetUnconfirmed) return std::nullopt;
    std::string target;
    std::string user(trim_unicode(host.username));
    if (!user.empty()) target = user + "@";
    target += std::string(trim_unicode(host.hostname)) + ":" + std::to_string(host.port);
    if (host.jumpHost) target += " via " + *host.jumpHost;
    return "target-unconfirmed: \"" + host.label + "\" now connects to " + target +
           ", changed on another computer — open it in Hosts once to confirm it's yours";
}

}  // namespace caldrow
