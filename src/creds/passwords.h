#pragma once
// Saved SSH passwords of hosts, kept in the keyring under the service "caldrow-ssh" with a host
// id as the account. Passwords never leave the back end through a command.

#include <string>
#include <string_view>
#include <vector>

namespace caldrow {

class Dispatcher;
class HostStore;

constexpr const char* kSshPasswordService = "caldrow-ssh";

// The keyring accounts of a host: its own id, then its merged ids; the id itself when no host
// has it.
std::vector<std::string> host_keychain_accounts(const HostStore& store, std::string_view id);

// Whether the keyring holds an item for the account, also one the user would have to unlock.
bool keychain_has_item(std::string_view account);

// Reads every saved host password once (and drops it), for the start-up thread.
void warm_host_passwords(const HostStore& store);

// host_set_password, host_clear_password, host_has_password.
void register_password_commands(Dispatcher& dispatcher);

}  // namespace caldrow
