/*
 * Reads, stores and deletes secrets through the secret store, holding one process-wide lock for
 * each whole operation. Storing and deleting look at the entry first, so a failed read is reported
 * and nothing is changed.
 */
#include "keychain/keychain.h"

namespace caldrow {

std::mutex& keychain_lock() {
    static std::mutex lock;
    return lock;
}

// Takes no lock, since the functions below call it while holding keychain_lock(), which can't be
// locked twice by one thread.
QuietRead keychain_read_quiet(std::string_view service, std::string_view account) {
    return secret_store().read_quiet(service, account);
}

Result<std::optional<std::string>> keychain_read(std::string_view service, std::string_view account) {
    std::lock_guard hold(keychain_lock());
    QuietRead read = keychain_read_quiet(service, account);
    switch (read.kind) {
        case QuietRead::Kind::Found: return std::optional<std::string>(std::move(read.text));
        case QuietRead::Kind::Failed: return fail(std::move(read.text));
        // A locked keyring is left to the user: a read never prompts and finds nothing.
        case QuietRead::Kind::NeedsInteraction:
        case QuietRead::Kind::NotFound: break;
    }
    // Success with an empty optional means no secret could be read; an error is kept for a failed
    // read.
    return std::optional<std::string>();
}

Result<void> keychain_put(std::string_view service, std::string_view account, std::string_view value) {
    std::lock_guard hold(keychain_lock());
    QuietRead read = keychain_read_quiet(service, account);
    if (read.kind == QuietRead::Kind::Failed) return fail(std::move(read.text));
    return secret_store().store(service, account, value);
}

Result<void> keychain_delete(std::string_view service, std::string_view account) {
    std::lock_guard hold(keychain_lock());
    QuietRead read = keychain_read_quiet(service, account);
    switch (read.kind) {
        case QuietRead::Kind::Failed: return fail(std::move(read.text));
        // Deleting an entry that isn't there succeeds, so a repeated delete does no harm.
        case QuietRead::Kind::NotFound: return {};
        case QuietRead::Kind::Found:
        case QuietRead::Kind::NeedsInteraction: break;
    }
    return secret_store().remove(service, account);
}

}  // namespace caldrow
