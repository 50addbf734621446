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

}  // namespace

std::optional<std::string> forward_exit_reason(std::string_view errors, int wait_status) {
    if (WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0) return std::nullopt;
    const std::string text = utf8_lossy(errors);
    if (refused_unknown_host_key(text)) return std::string(kUnknownHostKeyText);
    std::deque<std::string_view> said;
    std::string_view rest = text;
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        const std::string_view line = trim_unicode(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (line.empty() || line.starts_with("Warning: Permanently added")) continue;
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
    std::string_view rest = errors;
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        const std::string_view line = trim_unicode(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (line.starts_with("bind ") && line.ends_with(": Address already in use")) return utf8_lossy(line);
    }
    return std::nullopt;
}

}  // namespace caldrow
