#pragma once
// The program's only road to the desktop keyring: generic secrets named by a service and an
// account (host passwords under "caldrow-ssh", the account session under "caldrow-auth").
// Every operation holds one process-wide lock from its first store call to its last, and none
// nests under it. Reads never prompt; error sentences begin "Keyring: ".

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "keychain/secret_store.h"
#include "support/result.h"

namespace caldrow {

// The value, nothing when there is no item (or only one the user would have to unlock), or
// the error sentence.
Result<std::optional<std::string>> keychain_read(std::string_view service, std::string_view account);

// Adds the item or replaces its value.
Result<void> keychain_put(std::string_view service, std::string_view account, std::string_view value);

// Removes the item; an item that isn't there is success.
Result<void> keychain_delete(std::string_view service, std::string_view account);

// A read that never asks the user. Takes no lock: only holders of keychain_lock call it.
QuietRead keychain_read_quiet(std::string_view service, std::string_view account);

// The process-wide keychain lock.
std::mutex& keychain_lock();

}  // namespace caldrow
