#pragma once
// The platform's secret store behind the keychain: items named by a service and an account,
// each holding bytes. The running program uses the desktop's Secret Service (libsecret); unit
// tests put a fake in its place with use_secret_store.

#include <string>
#include <string_view>

#include "support/result.h"

namespace caldrow {

// What a read that must never ask the user finds.
struct QuietRead {
    enum class Kind {
        Found,             // `text` holds the value
        NeedsInteraction,  // the item exists, but only the user could hand it over (locked)
        NotFound,
        Failed,            // `text` holds the "Keyring: …" sentence
    };
    Kind kind = Kind::NotFound;
    std::string text;

    static QuietRead found(std::string value) { return {Kind::Found, std::move(value)}; }
    static QuietRead failed(std::string sentence) { return {Kind::Failed, std::move(sentence)}; }
};

class SecretStore {
public:
    virtual ~SecretStore() = default;
    // Never prompts: an item the store won't hand over without the user counts as NeedsInteraction.
    virtual QuietRead read_quiet(std::string_view service, std::string_view account) = 0;
    // Adds the item or replaces its value; the store may ask the user to unlock it.
    virtual Result<void> store(std::string_view service, std::string_view account, std::string_view value) = 0;
    // Removes every item under the key; none there is success.
    virtual Result<void> remove(std::string_view service, std::string_view account) = 0;
};

// The store the keychain uses: the one given to use_secret_store, else the Secret Service.
SecretStore& secret_store();

// Puts `store` in place of the Secret Service (tests); nullptr goes back to it. The caller keeps
// `store` alive while it is in use.
void use_secret_store(SecretStore* store);

}  // namespace caldrow
