#pragma once
// A feedback report as the account service takes it.

#include <filesystem>
#include <optional>
#include <string>

#include "support/json.h"
#include "support/result.h"

namespace caldrow {

// "BUG", "IDEA" or "OTHER" for a kind written all in lower case or all in capitals.
Result<std::string> feedback_kind(const std::string& kind);

// The system's name and version from os-release ("Debian GNU/Linux 12 (bookworm)"), none when
// the file can't be read or names nothing.
std::optional<std::string> os_version(const std::filesystem::path& os_release = "/etc/os-release");

// {kind, message, source, appVersion?, os?, page?}.
Json build_feedback_report(const std::string& kind, const std::string& message, bool diagnostics,
                           const std::optional<std::string>& screen, const std::optional<std::string>& os);

}  // namespace caldrow
