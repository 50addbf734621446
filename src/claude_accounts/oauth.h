#pragma once
// The e-mail address and organisation the agent recorded in a configuration folder's
// ".claude.json", read again only when the file's modification time changes.

#include <filesystem>
#include <optional>
#include <string>

namespace caldrow {

struct OauthAccount {
    std::optional<std::string> email;
    std::optional<std::string> organization;
};

// Both none when the file is missing, not a regular file, over 32 MiB or not of the expected shape.
OauthAccount read_oauth_account(const std::filesystem::path& config_dir);

}  // namespace caldrow
