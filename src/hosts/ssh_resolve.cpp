/*
 * Asks ssh which address, port, user, host key alias and jump host it would use for a saved host.
 * The host's values are checked first, then become arguments of a time-limited "ssh -G" run whose
 * output is parsed line by line. A refused host, a failed run or a non-zero exit gives an empty
 * result, not an error.
 */
#include "hosts/ssh_resolve.h"

#include <charconv>
#include <chrono>

#include "hosts/records.h"
#include "hosts/ssh_args.h"
#include "proc/deadline.h"
#include "support/text.h"

namespace caldrow {
namespace {

// "ssh -G" evaluates "Match exec", which can run anything the config names.
constexpr std::chrono::seconds kResolveLimit{20};

}  // namespace

std::optional<std::uint16_t> read_port(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    unsigned value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars reads no sign into an unsigned value, so "+22" gives 22 once the plus is gone,
    // while "++22" and "-1" fail. Stopping before the end refuses "22x", and the range test
    // refuses 65536, which the cast would turn into 0.
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

ResolvedTarget parse_ssh_g_output(std::string_view text) {
    ResolvedTarget out;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        auto space = line.find(' ');
        if (space == std::string_view::npos) continue;
        auto key = line.substr(0, space);
        std::string value(trim_unicode(line.substr(space + 1)));
        if (key == "port") {
            // An unreadable port keeps the one from an earlier line.
            if (auto port = read_port(value)) out.port = port;
        } else if (key == "hostname") {
            out.hostname = value;
        } else if (key == "user") {
            out.user = value;
        } else if (key == "hostkeyalias" && value != "none") {
            out.hostKeyAlias = value;
        } else if (key == "proxyjump" && value != "none") {
            out.proxyJump = value;
        }
    }
    return out;
}

ResolvedTarget resolve_ssh_target(const Host& host) {
    if (!check_ssh_target(host)) return {};
    ChildCommand command;
    command.program = "/usr/bin/ssh";
    command.args = {"-G"};
    auto args = ssh_host_args(host);
    command.args.insert(command.args.end(), args.begin(), args.end());
    auto run = run_child_capped(command, {}, kResolveLimit, kStderrCap);
    if (!run || run->exit_code != 0) return {};
    return parse_ssh_g_output(run->stdout_text);
}

}  // namespace caldrow
