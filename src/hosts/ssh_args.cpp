#include "hosts/ssh_args.h"

#include <sys/stat.h>

#include <functional>
#include <string_view>

#include "core/data_dir.h"
#include "support/text.h"

namespace caldrow {
namespace {

bool is_blank(const std::optional<std::string>& text) { return !text || trim_unicode(*text).empty(); }

bool is_control(unsigned char c) { return c < 0x20 || c == 0x7f; }
bool is_blank_char(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

bool is_one_of(unsigned char c, std::string_view set) { return set.find(static_cast<char>(c)) != std::string_view::npos; }

// Refuses a value that begins with "-" or holds a control character or a character for which
// `unsafe` (given the value and the position) holds.
Result<void> check_characters(std::string_view what, std::string_view value,
                              const std::function<bool(std::string_view, std::size_t)>& unsafe) {
    if (auto refused = refuse_option_like(what, value); !refused) return refused;
    for (std::size_t i = 0; i < value.size(); ++i)
        if (is_control(static_cast<unsigned char>(value[i])) || unsafe(value, i))
            return fail(std::string(what) + " holds a character ssh can't be given safely: " + debug_quote(value));
    return {};
}

// ssh hands the host name and user name to the shell through "%h" and "%u" in ProxyCommand,
// ProxyJump and "Match exec" (the host name in single quotes), and refuses on its own command
// line what would break out there. The same rules here, so that a refusal comes with our
// sentence: a user name may hold a blank or a backslash (DOMAIN\user), a host name neither.
Result<void> check_hostname(std::string_view value) {
    return check_characters("hostname", value, [](std::string_view v, std::size_t i) {
        const auto c = static_cast<unsigned char>(v[i]);
        return is_blank_char(c) || is_one_of(c, "'`\"$\\;&<>|(){}");
    });
}

Result<void> check_username(std::string_view value) {
    return check_characters("username", value, [](std::string_view v, std::size_t i) {
        const auto c = static_cast<unsigned char>(v[i]);
        const bool option_after_blank = is_blank_char(c) && i + 1 < v.size() && v[i + 1] == '-';
        const bool last_backslash = c == '\\' && i + 1 == v.size();
        return option_after_blank || last_backslash || is_one_of(c, "'`\";&<>|(){}");
    });
}

// ssh puts every hop of a jump host list into a shell command line of its own, unquoted: no
// blank, backslash or shell character can pass, and no hop may read as an option.
Result<void> check_jump_host(std::string_view value) {
    return check_characters("jump host", value, [](std::string_view v, std::size_t i) {
        const auto c = static_cast<unsigned char>(v[i]);
        const bool option_hop = c == ',' && trim_unicode(v.substr(i + 1)).starts_with('-');
        return is_blank_char(c) || option_hop || is_one_of(c, "\"'`$;&|<>(){}*?!\\~#");
    });
}

std::string user_of(const Host& host) {
    std::string user(trim_unicode(host.username));
    return user.starts_with('-') ? std::string() : user;
}

// "[host]" for an IPv6 literal, so a following ":" can't be read as part of the address.
std::string bracketed_host(const std::string& hostname) {
    if (hostname.find(':') != std::string::npos && !hostname.starts_with('[')) return "[" + hostname + "]";
    return hostname;
}

std::string target_of(const Host& host, const std::string& hostname) {
    std::string user = user_of(host);
    return user.empty() ? hostname : user + "@" + hostname;
}

}  // namespace

std::filesystem::path known_hosts_file() {
    auto home = home_dir();
    if (home.empty()) return {};
    return home / ".ssh" / "known_hosts";
}

std::vector<std::string> home_ssh_options() {
    const auto home = home_dir();
    const auto account = account_home_dir();
    if (home.empty() || account.empty()) return {};
    std::error_code ec;
    if (std::filesystem::equivalent(home, account, ec) || home.lexically_normal() == account.lexically_normal())
        return {};
    std::vector<std::string> options;
    const auto config = home / ".ssh" / "config";
    if (std::filesystem::is_regular_file(config, ec)) options.insert(options.end(), {"-F", config.string()});
    // ssh expands "%" tokens and "${…}" in this option: "%" is doubled, and a home that holds
    // "${", a quote or a backslash can't be named in it at all.
    const std::string known = known_hosts_file().string();
    if (known.find("${") != std::string::npos) return options;
    std::string escaped;
    for (unsigned char c : known) {
        if (c < 0x20 || c == 0x7f || c == '"' || c == '\\') return options;
        escaped += c == '%' ? std::string("%%") : std::string(1, static_cast<char>(c));
    }
    // ssh makes its own ~/.ssh when missing, but never the folder of a file it is given.
    ::mkdir(known_hosts_file().parent_path().c_str(), 0700);
    options.insert(options.end(), {"-o", "UserKnownHostsFile=\"" + escaped + "\" \"" + escaped + "2\""});
    return options;
}

void ssh_batch_options(std::vector<std::string>& args, unsigned connect_timeout) {
    args.insert(args.end(), {"-o", "BatchMode=yes", "-o", "StrictHostKeyChecking=accept-new", "-o",
                             "ConnectTimeout=" + std::to_string(connect_timeout)});
}

ChildCommand sftp_batch_argv(const Host& host) {
    ChildCommand command;
    command.program = "/usr/bin/sftp";
    auto& args = command.args;
    args = {"-b", "-"};
    ssh_batch_options(args, 10);
    auto known = home_ssh_options();
    args.insert(args.end(), known.begin(), known.end());
    if (host.port != 22) args.insert(args.end(), {"-P", std::to_string(host.port)});
    if (!is_blank(host.identityFile)) args.insert(args.end(), {"-i", *host.identityFile, "-o", "IdentitiesOnly=yes"});
    if (!is_blank(host.jumpHost)) args.insert(args.end(), {"-J", *host.jumpHost});
    args.push_back("--");
    args.push_back(target_of(host, bracketed_host(host.hostname)));
    return command;
}

std::vector<std::string> scp_common_options() {
    std::vector<std::string> args{"-B", "-o", "StrictHostKeyChecking=accept-new", "-o", "ConnectTimeout=10",
                                  "-o", "ServerAliveInterval=15", "-o", "ServerAliveCountMax=4"};
    auto known = home_ssh_options();
    args.insert(args.end(), known.begin(), known.end());
    return args;
}

std::vector<std::string> scp_host_args(const Host& host) {
    std::vector<std::string> args;
    if (host.port != 22) args.insert(args.end(), {"-P", std::to_string(host.port)});
    if (!is_blank(host.identityFile)) args.insert(args.end(), {"-i", *host.identityFile});
    if (!is_blank(host.jumpHost)) args.insert(args.end(), {"-J", *host.jumpHost});
    return args;
}

std::string scp_target(const Host& host) { return target_of(host, bracketed_host(host.hostname)); }

Result<void> check_ssh_target(const Host& host) {
    if (trim_unicode(host.hostname).empty()) return fail("the host has no address");
    if (auto ok = check_hostname(host.hostname); !ok) return ok;
    if (auto ok = check_username(trim_unicode(host.username)); !ok) return ok;
    if (!is_blank(host.jumpHost)) return check_jump_host(*host.jumpHost);
    return {};
}

std::vector<std::string> ssh_host_args(const Host& host) {
    std::vector<std::string> args = home_ssh_options();
    if (host.port != 22) args.insert(args.end(), {"-p", std::to_string(host.port)});
    if (!is_blank(host.identityFile)) args.insert(args.end(), {"-i", *host.identityFile, "-o", "IdentitiesOnly=yes"});
    if (!is_blank(host.jumpHost)) args.insert(args.end(), {"-J", *host.jumpHost});
    args.push_back("--");
    args.push_back(target_of(host, host.hostname));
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
