/*
 * Stores, clears and looks up SSH passwords in the keyring, with host ids as accounts. A new
 * password goes under the host's own id, while clearing and looking up also cover the ids merged
 * into it, where an item may still sit. The commands read the host store first and give copies to
 * offload(), so the keyring work doesn't touch the store.
 */
#include "creds/passwords.h"

#include <algorithm>

#include "hosts/store.h"
#include "keychain/keychain.h"
#include "core/command.h"
#include "support/ids.h"

namespace caldrow {

std::vector<std::string> host_keychain_accounts(const HostStore& store, std::string_view id) {
    auto host = host_store_get(store, id);
    if (!host) return {std::string(id)};
    std::vector<std::string> accounts{host->id};
    accounts.insert(accounts.end(), host->mergedIds.begin(), host->mergedIds.end());
    return accounts;
}

bool keychain_has_item(std::string_view account) {
    if (!is_valid_id(account)) return false;
    std::lock_guard hold(keychain_lock());
    auto kind = keychain_read_quiet(kSshPasswordService, account).kind;
    return kind == QuietRead::Kind::Found || kind == QuietRead::Kind::NeedsInteraction;
}

void warm_host_passwords(const HostStore& store) {
    std::vector<std::string> accounts;
    for (const auto& host : host_store_list(store))
        for (auto& account : host_keychain_accounts(store, host.id))
            if (is_valid_id(account)) accounts.push_back(std::move(account));
    // The results are ignored, so an account that can't be read doesn't keep the rest from being
    // tried.
    for (const auto& account : accounts) (void)keychain_read(kSshPasswordService, account);
}

namespace {

Result<void> host_set_password(HostStore& store, std::string hostId, std::string password) {
    if (!is_valid_id(hostId)) return fail("invalid host id");
    auto host = host_store_get(store, hostId);
    if (!host) return fail("unknown host");
    // The explicit length of 3 keeps the NUL in the set; without it the view would end there and
    // hold just the line feed and carriage return.
    if (password.find_first_of(std::string_view("\n\r\0", 3)) != std::string::npos)
        return fail("A password can't contain a line break");
    return offload([account = host->id, password = std::move(password)] {
        return keychain_put(kSshPasswordService, account, password);
    });
}

Result<void> host_clear_password(HostStore& store, std::string hostId) {
    if (!is_valid_id(hostId)) return fail("invalid host id");
    // An unknown host still yields its id as an account, so a password left behind by a removed
    // host can be cleared.
    auto accounts = host_keychain_accounts(store, hostId);
    // Makes sure the id asked for is cleared too, even when the host found doesn't list it.
    if (std::find(accounts.begin(), accounts.end(), hostId) == accounts.end()) accounts.push_back(hostId);
    return offload([accounts = std::move(accounts)]() -> Result<void> {
        for (const auto& account : accounts) {
            if (!is_valid_id(account)) continue;
            // The first failure ends the loop; accounts already cleared stay cleared.
            if (auto done = keychain_delete(kSshPasswordService, account); !done) return done;
        }
        return {};
    });
}

Result<bool> host_has_password(HostStore& store, std::string hostId) {
    return offload([accounts = host_keychain_accounts(store, hostId)]() -> Result<bool> {
        return std::any_of(accounts.begin(), accounts.end(), [](const auto& a) { return keychain_has_item(a); });
    });
}

}  // namespace

void register_password_commands(Dispatcher& dispatcher) {
    async_command(dispatcher, "host_set_password", {"hostId", "password"}, host_set_password);
    async_command(dispatcher, "host_clear_password", {"hostId"}, host_clear_password);
    async_command(dispatcher, "host_has_password", {"hostId"}, host_has_password);
}

}  // namespace caldrow
