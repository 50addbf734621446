/*
 * Maps workspace ids and account keys to Claude configuration folders, and builds the ordered
 * lists in which sessions are searched. parse_account_key checks a key's id before it becomes part
 * of a path. workspace_config_dir asks the saved accounts for the workspace's choice, and that
 * lookup comes back here for parse_account_key and workspace_claude_dir, so the two sources depend
 * on each other. The lists grow through add_once, where a folder keeps the first place it was
 * given.
 */
#include "claude_shared/config_dirs.h"

#include <algorithm>
#include <cstdlib>

#include "claude_shared/saved_accounts.h"
#include "core/data_dir.h"
#include "support/ids.h"
#include "workspace/store.h"

namespace fs = std::filesystem;

namespace caldrow {
namespace {

// Without dots and slashes an id can name nothing but a direct entry of "claude-accounts".
bool is_account_id(std::string_view id) {
    if (id.empty() || id.size() > 64) return false;
    for (char c : id) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
        if (!ok) return false;
    }
    return true;
}

}  // namespace

std::optional<AccountKey> parse_account_key(std::string_view key) {
    if (key.starts_with("acct:")) {
        auto id = key.substr(5);
        if (!is_account_id(id)) return std::nullopt;
        return AccountKey{AccountKey::Kind::account, std::string(id)};
    }
    if (key.starts_with("ws:")) {
        auto id = key.substr(3);
        if (!is_valid_id(id)) return std::nullopt;
        return AccountKey{AccountKey::Kind::workspace, std::string(id)};
    }
    return std::nullopt;
}

std::optional<fs::path> account_config_dir(std::string_view key) {
    auto parsed = parse_account_key(key);
    if (!parsed) return std::nullopt;
    fs::path dir = parsed->kind == AccountKey::Kind::account ? app_data_dir() / "claude-accounts" / parsed->id
                                                             : workspace_claude_dir(parsed->id);
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) return std::nullopt;
    return dir;
}

fs::path workspace_config_dir(std::string_view workspace_id) {
    // The chosen folder is returned even when it does not exist; account_config_dir is the one
    // that looks on disk.
    if (auto chosen = assigned_account_dir(workspace_id)) return *chosen;
    return workspace_claude_dir(workspace_id);
}

fs::path workspace_claude_dir(std::string_view workspace_id) {
    return workspace_home_dir(workspace_id) / ".claude";
}

std::optional<fs::path> user_claude_dir() {
    if (const char* dir = std::getenv("CLAUDE_CONFIG_DIR"); dir && *dir) return fs::path(dir);
    fs::path home = home_dir();
    if (home.empty()) return std::nullopt;
    return home / ".claude";
}

std::vector<fs::path> account_config_dirs() {
    std::vector<fs::path> out;
    const fs::path root = app_data_dir() / "claude-accounts";
    std::error_code ec;
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code e;
        if (fs::is_directory(it->path(), e)) out.push_back(it->path());
    }
    return out;
}

namespace {

// Compares paths as spelled, so a link and its target both stay in the list.
void add_once(std::vector<fs::path>& list, fs::path dir) {
    for (const auto& known : list) {
        if (known == dir) return;
    }
    list.push_back(std::move(dir));
}

}  // namespace

std::vector<fs::path> workspace_agent_config_dirs(std::string_view workspace_id) {
    std::vector<fs::path> out;
    add_once(out, workspace_claude_dir(workspace_id));
    // Puts the chosen account ahead of the sorted rest: with b chosen among a, b and c the order
    // is home, b, a, c. It also brings in another workspace's folder when the choice is a "ws:"
    // key, which the accounts below would not cover.
    add_once(out, workspace_config_dir(workspace_id));
    auto accounts = account_config_dirs();
    // Directory listings come in no fixed order; sorting makes the search order repeatable.
    std::sort(accounts.begin(), accounts.end());
    for (auto& dir : accounts) add_once(out, std::move(dir));
    return out;
}

std::vector<fs::path> resume_search_dirs(std::string_view workspace_id) {
    std::vector<fs::path> out = workspace_agent_config_dirs(workspace_id);
    std::vector<fs::path> homes;
    std::error_code ec;
    for (fs::directory_iterator it(app_data_dir() / "workspaces", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!is_valid_id(name)) continue;
        fs::path dir = it->path() / "home" / ".claude";
        std::error_code e;
        if (fs::is_directory(dir, e)) homes.push_back(dir);
    }
    std::sort(homes.begin(), homes.end());
    for (auto& dir : homes) add_once(out, std::move(dir));
    return out;
}

bool same_folder(const fs::path& a, const fs::path& b) {
    std::error_code ea;
    std::error_code eb;
    fs::path ca = fs::canonical(a, ea);
    fs::path cb = fs::canonical(b, eb);
    // When either path can't be resolved, for instance because it is missing, the spelling
    // decides.
    if (!ea && !eb) return ca == cb;
    return a == b;
}

}  // namespace caldrow
