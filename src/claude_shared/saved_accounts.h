#pragma once
// The extra Claude accounts and the account chosen per workspace, kept in "claude-accounts.json"
// of the data folder, and each account's configuration folder in "claude-accounts". One store per
// process, loaded on first use (and again when the data folder moves, as it does between tests).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.h"

namespace caldrow {

struct SavedAccount {
    std::string id;
    std::int64_t added_at = 0;  // milliseconds since the epoch
};

struct SavedAccounts {
    std::vector<SavedAccount> accounts;
    std::map<std::string, std::string> workspaces;  // workspace id -> account key
};

// The reader's sentence for text that is not a store. Accounts whose id is not a valid account id
// are dropped, so no entry can name a folder outside "claude-accounts".
Result<SavedAccounts> parse_saved_accounts(std::string_view text);
std::string write_saved_accounts_text(const SavedAccounts& saved);

std::filesystem::path accounts_file();
std::filesystem::path accounts_root();
std::filesystem::path account_folder(std::string_view account_id);

// A copy of the store as it is now.
SavedAccounts saved_accounts();

// Runs `change` on the store under its lock and writes the whole store. A file that was damaged
// when it was loaded is moved aside first and never overwritten. A failed write keeps the change
// in memory and answers the system's sentence.
Result<void> change_saved_accounts(const std::function<void(SavedAccounts&)>& change);

// The configuration folder an account key names ("acct:<id>" or "ws:<workspace id>"); none for an
// invalid key. Checks nothing on disk.
std::optional<std::filesystem::path> account_key_dir(std::string_view key);

// The configuration folder of the account chosen for the workspace; none without a valid choice.
// Checks nothing on disk.
std::optional<std::filesystem::path> assigned_account_dir(std::string_view workspace_id);

// Creates the account's folder (and "claude-accounts") with mode 0700.
Result<void> create_account_folder(std::string_view account_id);

// The agent keeps its sign-in token as a plain file in these folders: the data folder,
// "claude-accounts" and every account folder in it are made 0700 when they are more open.
void tighten_account_folders();

}  // namespace caldrow
