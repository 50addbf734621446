/*
 * Turns the standard error and wait status of an ended ssh into text for a forward's row, and
 * picks out of such output the listening addresses that were taken. The two address functions
 * share one line scanner and differ in the visitor they pass: one declines IPv6 addresses, the
 * other declines the rest, so a given bind line can be answered by just one of them. Nothing is
 * kept between calls.
 */
#include "forward/exit_reason.h"

#include <sys/wait.h>

#include <deque>

#include <fmt/core.h>

#include "remote_fs/auth_failure.h"
#include "support/text.h"

namespace caldrow {

namespace {

// ssh words the end of a forward in at most three lines (a port in use takes all three).
constexpr std::size_t kReasonLines = 3;

// The first answer `visit` gives for ssh's "bind <address>:<port>: Address already in use" lines,
// each given whole and with its "<address>:<port>".
template <typename Visit>
std::optional<std::string> first_taken_address(std::string_view errors, Visit visit) {
    constexpr std::string_view kInUse = ": Address already in use";
    std::string_view rest = errors;
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        const std::string_view line = trim_unicode(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (!line.starts_with("bind ") || !line.ends_with(kInUse)) continue;
        // The prefix holds no colon and the suffix begins with one, so they can't overlap and the
        // length can't go below zero. "bind [::1]:8080: Address already in use" leaves
        // "[::1]:8080".
        const std::string_view where = line.substr(5, line.size() - 5 - kInUse.size());
        // An empty answer from the visitor means "not this one", and the scan goes on to the next
        // bind line.
        if (auto said = visit(utf8_lossy(line), where)) return said;
    }
    return std::nullopt;
}

// "[::1]:8080" is; "[127.0.0.1]:8080" isn't.
bool is_ipv6(std::string_view where) {
    // The last colon sets off the port; another colon before it marks IPv6. Text without a colon
    // counts as not IPv6.
    const auto port_colon = where.rfind(':');
    return port_colon != std::string_view::npos && where.substr(0, port_colon).find(':') != std::string_view::npos;
}

}  // namespace

std::optional<std::string> forward_exit_reason(std::string_view errors, int wait_status) {
    if (WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0) return std::nullopt;
    const std::string text = utf8_lossy(errors);
    // Tested before the lines are gathered, because this text replaces ssh's words instead of
    // joining them.
    if (host_key_refusal(text) == HostKeyRefusal::unknown) return std::string(kUnknownHostKeyText);
    // These views point into `text`, which has to stay unchanged until the reason is joined.
    std::deque<std::string_view> said;
    std::string_view rest = text;
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        const std::string_view line = trim_unicode(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (line.empty() || line.starts_with("Warning: Permanently added")) continue;
        // Keeps a sliding window: after lines A, B, C and D, A is dropped and the reason reads "B
        // C D".
        said.push_back(line);
        // What it said while the tunnel ran (a refused connection through it) is no reason.
        if (said.size() > kReasonLines) said.pop_front();
    }
    if (!said.empty()) {
        std::string reason(said.front());
        for (std::size_t i = 1; i < said.size(); ++i) reason += " " + std::string(said[i]);
        return reason;
    }
    if (WIFSIGNALED(wait_status)) return fmt::format("ssh was ended by signal {}.", WTERMSIG(wait_status));
    if (WIFEXITED(wait_status)) return fmt::format("ssh ended with exit code {}.", WEXITSTATUS(wait_status));
    return "ssh ended.";
}

std::optional<std::string> taken_listen_address(std::string_view errors) {
    return first_taken_address(errors, [](std::string line, std::string_view where) -> std::optional<std::string> {
        if (is_ipv6(where)) return std::nullopt;
        return line;
    });
}

std::optional<std::string> ipv6_taken_note(std::string_view errors) {
    return first_taken_address(errors, [](const std::string&, std::string_view where) -> std::optional<std::string> {
        if (!is_ipv6(where)) return std::nullopt;
        return fmt::format("Listening on IPv4 only: another program holds {}, so IPv6 clients of localhost reach it instead.",
                           utf8_lossy(where));
    });
}

}  // namespace caldrow
