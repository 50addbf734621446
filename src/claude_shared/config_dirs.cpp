#include "claude_shared/config_dirs.h"

#include <cstdlib>

#include "lib/data_dir.h"
#include "support/ids.h"
#include "workspace/store.h"

namespace fs = std::filesystem;

namespace caldrow {
namespace {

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

fs::path workspace_config_dir(std::string_view workspace_id) { return workspace_claude_dir(workspace_id); }

fs::path workspace_claude_dir(std::string_view workspace_id) {
    return workspace_home_dir(workspace_id) / ".claude";
}

std::optional<fs::path> user_claude_dir() {
    if (const char* dir = std::getenv("CLAUDE_CONFIG_DIR"); dir && *dir) return fs::path(dir);
    fs::path home = home_dir();
    if (home.empty()) return std::nullopt;
    return home / ".claude";
}

bool same_folder(const fs::path& a, const fs::path& b) {
    std::error_code ea;
    std::error_code eb;
    fs::path ca = fs::canonical(a, ea);
    fs::path cb = fs::canonical(b, eb);
    if (!ea && !eb) return ca == cb;
    return a == b;
}

}  // namespace caldrow
