/*
 * Holds the added accounts and the account key chosen per workspace in one store, guarded by one
 * mutex. load_if_needed reads the file on first use through parse_saved_accounts; saved_accounts
 * hands out a copy, and change_saved_accounts edits the state in memory and writes it back whole.
 * The file is not read again while its path stays the same, so an edit made outside the process
 * goes unseen and the next change overwrites it. assigned_account_dir leads from workspace id to
 * key to folder; the folder functions at the end work on disk without the store.
 */
#include "claude_shared/saved_accounts.h"

#include <mutex>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "claude_shared/config_dirs.h"
#include "core/atomic_write.h"
#include "core/data_dir.h"
#include "core/data_file.h"
#include "support/json_read.h"
#include "support/pretty_json.h"
#include "support/strict_json.h"

namespace fs = std::filesystem;

namespace caldrow {
namespace {

constexpr mode_t kPrivateFolder = 0700;

// The mutex guards the other members, and load_if_needed has to run before they are used.
struct Store {
    std::mutex mutex;
    std::optional<fs::path> loaded_from;  // the file the state came from
    bool damaged = false;                 // that file was there but not a store
    SavedAccounts saved;
};

Store& store() {
    static Store instance;
    return instance;
}

// Called with the lock held.
void load_if_needed(Store& s) {
    const fs::path file = accounts_file();
    if (s.loaded_from == file) return;
    // Set before the read, so a missing or damaged file is not read again on later calls.
    s.loaded_from = file;
    s.saved = {};
    s.damaged = false;
    DataFileText read = read_data_file(file);
    if (read.outcome != DataFileText::Outcome::read) {
        // A missing file is simply an empty store; a file that is there but could not be read must
        // be moved aside before the first write.
        s.damaged = read.outcome != DataFileText::Outcome::missing;
        return;
    }
    auto parsed = parse_saved_accounts(read.text);
    if (parsed) s.saved = std::move(*parsed);
    else s.damaged = true;
}

Reason read_account(const Json& v, SavedAccount& out) {
    return FieldReader::object_or_array(v, "struct SavedAccount", 2)
        .required("id", out.id)
        .required("addedAt", out.added_at)
        .reason();
}

// Accounts whose id can't name a folder of "claude-accounts" are left out.
struct AccountList {
    // A reference, so reading fills SavedAccounts::accounts directly.
    std::vector<SavedAccount>& accounts;
    static Reason read(const Json& v, AccountList& out) {
        if (!v.is_array()) return invalid_type(v, "a sequence");
        for (const auto& item : v) {
            SavedAccount account;
            // A malformed entry fails the whole text, while a well-formed one with an unusable id
            // is merely skipped.
            if (auto reason = read_account(item, account)) return reason;
            if (parse_account_key("acct:" + account.id)) out.accounts.push_back(std::move(account));
        }
        return std::nullopt;
    }
};

// "workspaces" maps workspace ids to account keys: a workspace written twice keeps its later
// choice, as it would in any map.
bool is_workspace_map(const JsonPath& path) {
    // "1" is the same field in the array form, where accounts stand at 0 and workspaces at 1.
    return path == JsonPath{"workspaces"} || path == JsonPath{"1"};
}

void chmod_private(const fs::path& dir) {
    // lstat does not follow links, so a link's target keeps its mode. 07777 includes the special
    // bits: 0755 and 01700 both become 0700.
    struct stat info{};
    if (::lstat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return;
    if ((info.st_mode & 07777) != kPrivateFolder) ::chmod(dir.c_str(), kPrivateFolder);
}

}  // namespace

Result<SavedAccounts> parse_saved_accounts(std::string_view text) {
    auto json = parse_strict(text, is_workspace_map);
    if (!json) return std::unexpected(json.error());
    SavedAccounts out;
    AccountList accounts{out.accounts};
    auto reason = FieldReader::object_or_array(*json, "struct Saved", 2)
                      .optional("accounts", accounts)
                      .optional("workspaces", out.workspaces)
                      .reason();
    if (reason) return fail(std::move(*reason));
    return out;
}

std::string write_saved_accounts_text(const SavedAccounts& saved) {
    Json accounts = Json::array();
    for (const auto& a : saved.accounts) accounts.push_back(Json{{"id", a.id}, {"addedAt", a.added_at}});
    Json workspaces = Json::object();
    for (const auto& [id, key] : saved.workspaces) workspaces[id] = key;
    return write_pretty(Json{{"accounts", std::move(accounts)}, {"workspaces", std::move(workspaces)}});
}

fs::path accounts_file() { return app_data_dir() / "claude-accounts.json"; }
fs::path accounts_root() { return app_data_dir() / "claude-accounts"; }
fs::path account_folder(std::string_view account_id) { return accounts_root() / std::string(account_id); }

SavedAccounts saved_accounts() {
    Store& s = store();
    std::lock_guard lock(s.mutex);
    load_if_needed(s);
    return s.saved;
}

Result<void> change_saved_accounts(const std::function<void(SavedAccounts&)>& change) {
    Store& s = store();
    std::lock_guard lock(s.mutex);
    load_if_needed(s);
    // Runs with the lock held, and std::mutex is not recursive: the change must not call
    // saved_accounts or assigned_account_dir.
    change(s.saved);
    const fs::path file = accounts_file();
    if (s.damaged) {
        // When the move fails nothing is written and damaged stays set, so the next change tries
        // the move again.
        if (auto moved = move_damaged_file_aside(file); !moved) return moved;
        s.damaged = false;
    }
    return write_data_file(file, write_saved_accounts_text(s.saved));
}

std::optional<fs::path> assigned_account_dir(std::string_view workspace_id) {
    std::string key;
    {
        Store& s = store();
        std::lock_guard lock(s.mutex);
        load_if_needed(s);
        auto it = s.saved.workspaces.find(std::string(workspace_id));
        if (it == s.saved.workspaces.end()) return std::nullopt;
        // Copied out because the iterator must not be used once the lock is released.
        key = it->second;
    }
    return account_key_dir(key);
}

std::optional<fs::path> account_key_dir(std::string_view key) {
    auto parsed = parse_account_key(key);
    if (!parsed) return std::nullopt;
    if (parsed->kind == AccountKey::Kind::account) return account_folder(parsed->id);
    return workspace_claude_dir(parsed->id);
}

Result<void> create_account_folder(std::string_view account_id) {
    if (auto made = create_data_folders(account_folder(account_id), kPrivateFolder); !made) return made;
    chmod_private(app_data_dir());
    return {};
}

void tighten_account_folders() {
    chmod_private(app_data_dir());
    const fs::path root = accounts_root();
    chmod_private(root);
    std::error_code ec;
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        chmod_private(it->path());
    }
}

}  // namespace caldrow
