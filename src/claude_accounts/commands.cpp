/*
 * Serves four page commands about the agent's accounts: each handler does its work inside
 * offload() and answers a Result, and the function at the end binds them to the dispatcher.
 * Accounts go by key: "acct:" and an id for an extra account with a folder of its own, "ws:" and a
 * workspace id for the one recorded in that workspace's folder. The saved record holds the extra
 * accounts and the key chosen per workspace, and changes to it go through change_saved_accounts.
 */
#include "claude_accounts/commands.h"

#include <set>
#include <sys/stat.h>

#include "claude_accounts/oauth.h"
#include "claude_chat/agent_programs.h"
#include "claude_shared/config_dirs.h"
#include "claude_shared/saved_accounts.h"
#include "claude_shared/workspace_env.h"
#include "core/command.h"
#include "proc/deadline.h"
#include "support/ids.h"
#include "support/timestamp.h"
#include "support/uuid.h"
#include "workspace/store.h"

namespace fs = std::filesystem;

namespace caldrow {
namespace {

constexpr unsigned kSignOutDeadlineSeconds = 15;

Json nullable(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

// A missing value is written as null instead of being left out, so an entry has the same four
// members for both kinds of account.
Json account_entry(const std::string& key, const OauthAccount& oauth, const std::optional<std::string>& workspace) {
    return Json{{"key", key},
                {"email", nullable(oauth.email)},
                {"organization", nullable(oauth.organization)},
                {"workspaceId", nullable(workspace)}};
}

bool is_folder(const fs::path& path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

// Signs the agent out of an account folder; a missing agent or any failure is ignored.
void sign_out(const fs::path& config_dir) {
    const std::string shell = user_shell();
    const PreparedEnv prepared = prepare_workspace_env(std::nullopt, std::nullopt, shell);
    auto found = find_claude_binary("", shell, prepared);
    if (!found) return;
    ChildCommand command{found->program, {"auth", "logout"}, std::nullopt, std::nullopt, {}, {}};
    for (const auto& [name, value] : prepared.env) command.env_extra[name] = value;
    // Set after the loop, so these two replace entries of the same name from the prepared
    // environment. CLAUDE_CONFIG_DIR makes the logout act on this account's folder.
    command.env_extra["PATH"] = found->path;
    command.env_extra["CLAUDE_CONFIG_DIR"] = config_dir.string();
    (void)run_with_deadline(command, kSignOutDeadlineSeconds);
}

Result<Json> claude_accounts_list(WorkspaceStore& workspaces) {
    return offload([&workspaces]() -> Result<Json> {
        const auto records = list_workspaces_sorted(workspaces);
        const SavedAccounts saved = saved_accounts();
        std::set<std::string> ids;
        for (const auto& w : records) ids.insert(w.id);
        Json defaults = Json::object();
        // A choice saved for a workspace the store doesn't list is left out of the answer but
        // stays in the saved record.
        for (const auto& [id, key] : saved.workspaces) {
            if (ids.contains(id)) defaults[id] = key;
        }
        Json accounts = Json::array();
        for (const auto& account : saved.accounts) {
            const fs::path dir = account_folder(account.id);
            // A saved account without its folder is skipped; one with a folder but no recorded
            // sign-in is still listed, with null email and organization.
            if (!is_folder(dir)) continue;
            accounts.push_back(account_entry("acct:" + account.id, read_oauth_account(dir), std::nullopt));
        }
        for (const auto& w : records) {
            auto oauth = read_oauth_account(workspace_claude_dir(w.id));
            // Unlike an extra account, a workspace is listed only once its folder records an
            // e-mail.
            if (oauth.email) accounts.push_back(account_entry("ws:" + w.id, oauth, w.id));
        }
        return Json{{"accounts", std::move(accounts)}, {"defaults", std::move(defaults)}};
    });
}

Result<std::string> claude_account_add() {
    return offload([]() -> Result<std::string> {
        const std::string id = uuid_v4_simple().substr(0, 12);
        // The folder comes first: if it can't be made, the command fails before an account is
        // recorded.
        if (auto made = create_account_folder(id); !made) return std::unexpected(made.error());
        auto written = change_saved_accounts([&](SavedAccounts& saved) {
            saved.accounts.push_back(SavedAccount{id, now_millis()});
        });
        if (!written) return std::unexpected(written.error());
        return "acct:" + id;
    });
}

Result<void> claude_account_remove(std::string key) {
    return offload([key]() -> Result<void> {
        auto parsed = parse_account_key(key);
        // A key that parses but is of another kind is refused too, so a workspace's own account
        // can't be removed here.
        if (!parsed || parsed->kind != AccountKey::Kind::account) return fail("not an account: " + key);
        sign_out(account_folder(parsed->id));
        return change_saved_accounts([&](SavedAccounts& saved) {
            std::erase_if(saved.accounts, [&](const SavedAccount& a) { return a.id == parsed->id; });
            // Choices of this account go in the same change as the account, so no workspace keeps
            // a default that names it.
            std::erase_if(saved.workspaces, [&](const auto& choice) { return choice.second == key; });
        });
    });
}

Result<void> claude_account_set_default(WorkspaceStore& workspaces, std::string workspace_id,
                                        std::optional<std::string> key) {
    return offload([&workspaces, workspace_id, key]() -> Result<void> {
        if (!is_valid_id(workspace_id) || !find_workspace(workspaces, workspace_id)) {
            return fail("unknown workspace: " + workspace_id);
        }
        // A workspace's own account is its default without an entry: for workspace "a1", both no
        // key and "ws:a1" erase the saved choice.
        if (!key || *key == "ws:" + workspace_id) {
            return change_saved_accounts([&](SavedAccounts& saved) { saved.workspaces.erase(workspace_id); });
        }
        if (!parse_account_key(*key)) return fail("invalid account: " + *key);
        return change_saved_accounts([&](SavedAccounts& saved) { saved.workspaces[workspace_id] = *key; });
    });
}

}  // namespace

void register_claude_account_commands(Dispatcher& dispatcher) {
    async_command(dispatcher, "claude_accounts_list", {}, claude_accounts_list);
    async_command(dispatcher, "claude_account_add", {}, claude_account_add);
    async_command(dispatcher, "claude_account_remove", {"key"}, claude_account_remove);
    async_command(dispatcher, "claude_account_set_default", {"workspaceId", "key"}, claude_account_set_default);
}

}  // namespace caldrow
