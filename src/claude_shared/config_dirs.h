#pragma once
// Claude configuration folders: the user's own, a workspace's, and the folders named by account
// keys ("acct:<id>" for an added account, "ws:<workspace id>" for a workspace's own sign-in).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace caldrow {

struct AccountKey {
    enum class Kind { account, workspace };
    Kind kind;
    std::string id;
};

// Nothing for a key of neither form.
std::optional<AccountKey> parse_account_key(std::string_view key);

// The key's folder when it exists (links followed); nothing for an invalid key or a missing folder.
std::optional<std::filesystem::path> account_config_dir(std::string_view key);

// The folder CLAUDE_CONFIG_DIR names for a workspace: the folder of the account chosen for it,
// else the ".claude" folder of the workspace home.
std::filesystem::path workspace_config_dir(std::string_view workspace_id);

// ".claude" in the workspace home, whatever account is assigned.
std::filesystem::path workspace_claude_dir(std::string_view workspace_id);

// The user's own Claude folder: CLAUDE_CONFIG_DIR when set and not empty, else ".claude" in the
// home folder; nothing without a home folder.
std::optional<std::filesystem::path> user_claude_dir();

// The folders in "claude-accounts" of the data folder (links to folders included), in listing
// order; nothing when it can't be listed. Creates nothing.
std::vector<std::filesystem::path> account_config_dirs();

// The Claude folders of a workspace, each once: ".claude" of its home, then every folder in
// "claude-accounts" sorted by path.
std::vector<std::filesystem::path> workspace_agent_config_dirs(std::string_view workspace_id);

// Where a resumed session may lie: the workspace's own Claude folders, then the ".claude" folder
// of every workspace home in the data folder that has one (sorted), each once.
std::vector<std::filesystem::path> resume_search_dirs(std::string_view workspace_id);

// Whether the two paths name one folder (compared canonically when both resolve).
bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace caldrow
