#include "forward/exit_reason.h"

#include <sys/wait.h>

#include <fmt/core.h>

#include "support/text.h"

namespace caldrow {

std::optional<std::string> forward_exit_reason(std::string_view errors, int wait_status) {
    if (WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0) return std::nullopt;
    const std::string text = utf8_lossy(errors);
    std::string reason;
    std::string_view rest = text;
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        const std::string_view line = trim_unicode(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (line.empty() || line.starts_with("Warning: Permanently added")) continue;
        if (!reason.empty()) reason += ' ';
        reason += line;
    }
    if (!reason.empty()) return reason;
    if (WIFSIGNALED(wait_status)) return fmt::format("ssh was ended by signal {}.", WTERMSIG(wait_status));
    if (WIFEXITED(wait_status)) return fmt::format("ssh ended with exit code {}.", WEXITSTATUS(wait_status));
    return "ssh ended.";
}

}  // namespace caldrow
