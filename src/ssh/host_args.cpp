/*
 * Builds the option lists that point ssh, sftp and scp at a saved host, and checks the host's
 * fields before they are used. The three builders share the known_hosts options and the rule that
 * blank optional fields add nothing, but differ in the port flag and in how the target is written.
 * Building a list doesn't run the check, so callers have to call check_ssh_target themselves.
 */
#include "ssh/host_args.h"

#include <sys/stat.h>

#include <string_view>

#include "core/data_dir.h"
#include "support/text.h"

namespace caldrow {
namespace {

// Absent and white space only mean the same here: not set.
bool is_blank(const std::optional<std::string>& text) { return !text || trim_unicode(*text).empty(); }

// Characters that have no place in a host name, user name or jump host list.
bool unsafe_char(unsigned char c) {
    if (c < 0x20 || c == 0x7f) return true;
    // Colon, square brackets, "@" and comma aren't in the set, since IPv6 addresses and jump host
    // lists need them. Bytes from 0x80 up pass too.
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
    // A name starting with "-" is dropped, and the target is then the host alone.
    return user.starts_with('-') ? std::string() : user;
}

// "[host]" for an IPv6 literal, so a following ":" can't be read as part of the address.
std::string bracketed_host(const std::string& hostname) {
    // "fe80::1" becomes "[fe80::1]"; an address already in brackets and a plain name stay as they
    // are.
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
    // An empty path means no home folder; known_hosts_options then adds no option and ssh uses its
    // own default.
    if (home.empty()) return {};
    return home / ".ssh" / "known_hosts";
}

std::vector<std::string> known_hosts_options() {
    auto file = known_hosts_file();
    if (file.empty()) return {};
    // The path goes between double quotes in an ssh option, where a quote or backslash would
    // change how it is read. With such a path the option is left out.
    std::string text = file.string();
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7f || c == '"' || c == '\\') return {};
    // ssh makes its own ~/.ssh when missing, but never the folder of a file it is given.
    ::mkdir(file.parent_path().c_str(), 0700);
    // One option names two files, known_hosts and known_hosts2. The inner quotes keep a path with
    // spaces in one piece.
    return {"-o", "UserKnownHostsFile=\"" + text + "\" \"" + text + "2\""};
}

void ssh_batch_options(std::vector<std::string>& args, unsigned connect_timeout) {
    // BatchMode makes ssh fail instead of asking, as nobody is there to answer. accept-new takes
    // the key of an unknown host but still refuses a changed one.
    args.insert(args.end(), {"-o", "BatchMode=yes", "-o", "StrictHostKeyChecking=accept-new", "-o",
                             "ConnectTimeout=" + std::to_string(connect_timeout)});
}

ChildCommand sftp_batch_argv(const Host& host) {
    ChildCommand command;
    command.program = "/usr/bin/sftp";
    auto& args = command.args;
    // "-b -" makes sftp read its commands from standard input.
    args = {"-b", "-"};
    ssh_batch_options(args, 10);
    auto known = known_hosts_options();
    args.insert(args.end(), known.begin(), known.end());
    // sftp and scp take the port as "-P"; ssh takes it as "-p".
    if (host.port != 22) args.insert(args.end(), {"-P", std::to_string(host.port)});
    // IdentitiesOnly keeps ssh from offering the agent's other keys, which could use up the
    // server's allowed attempts before this one is tried.
    if (!is_blank(host.identityFile)) args.insert(args.end(), {"-i", *host.identityFile, "-o", "IdentitiesOnly=yes"});
    if (!is_blank(host.jumpHost)) args.insert(args.end(), {"-J", *host.jumpHost});
    args.push_back("--");
    args.push_back(target_of(host, bracketed_host(host.hostname)));
    return command;
}

std::vector<std::string> scp_common_options() {
    // Four unanswered probes 15 seconds apart end a stalled copy after about a minute.
    std::vector<std::string> args{"-B", "-o", "StrictHostKeyChecking=accept-new", "-o", "ConnectTimeout=10",
                                  "-o", "ServerAliveInterval=15", "-o", "ServerAliveCountMax=4"};
    auto known = known_hosts_options();
    args.insert(args.end(), known.begin(), known.end());
    return args;
}

std::vector<std::string> scp_host_args(const Host& host) {
    // Unlike ssh_host_args this adds neither "--" nor the target: an scp target is joined to a
    // path, so the caller places it.
    std::vector<std::string> args;
    if (host.port != 22) args.insert(args.end(), {"-P", std::to_string(host.port)});
    if (!is_blank(host.identityFile)) args.insert(args.end(), {"-i", *host.identityFile});
    if (!is_blank(host.jumpHost)) args.insert(args.end(), {"-J", *host.jumpHost});
    return args;
}

std::string scp_target(const Host& host) { return target_of(host, bracketed_host(host.hostname)); }

Result<void> check_ssh_target(const Host& host) {
    std::string_view name = trim_unicode(host.hostname);
    if (name.empty()) return fail("the host has no address");
    if (name != host.hostname) return check_value("hostname", host.hostname);
    if (auto ok = check_value("hostname", name); !ok) return ok;
    // Trimmed as user_of trims it, so the check sees the name that ends up in the target.
    if (auto ok = check_value("username", trim_unicode(host.username)); !ok) return ok;
    if (!is_blank(host.jumpHost)) return check_value("jump host", *host.jumpHost);
    return {};
}

std::vector<std::string> ssh_host_args(const Host& host) {
    std::vector<std::string> args = known_hosts_options();
    if (host.port != 22) args.insert(args.end(), {"-p", std::to_string(host.port)});
    if (!is_blank(host.identityFile)) args.insert(args.end(), {"-i", *host.identityFile, "-o", "IdentitiesOnly=yes"});
    if (!is_blank(host.jumpHost)) args.insert(args.end(), {"-J", *host.jumpHost});
    // "--" ends the options; what a caller adds after the target is the remote command. The
    // address needs no brackets here, since no ":path" follows it.
    args.push_back("--");
    args.push_back(target_of(host, host.hostname));
    return args;
}

// No value means there is nothing to confirm. User "root", host "db" and port 22 read as
// "root@db:22", with " via " and the jump host after it when one is set.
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
