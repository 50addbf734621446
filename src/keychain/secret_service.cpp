// The Secret Service (libsecret) as the program's secret store: items carry the attributes
// "service" and "account". Reads search without unlocking, so a locked collection is reported
// instead of prompting.

#include <libsecret/secret.h>

#include <atomic>
#include <memory>
#include <string>

#include "keychain/secret_store.h"

namespace caldrow {
namespace {

// Built once on first use and shared by the search, store and clear calls, so all of them match on
// the same two string attributes.
const SecretSchema& schema() {
    // Items made by other tools with the same two attributes count as ours too.
    static const SecretSchema value = {
        "org.caldrow.Secret",
        SECRET_SCHEMA_DONT_MATCH_NAME,
        {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"account", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, {}}},
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return value;
}

struct ErrorFree {
    void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

// A null error, or one without a message, still gives a full sentence: "Keyring: unknown error".
std::string sentence(const GError* error) {
    return std::string("Keyring: ") + (error && error->message ? error->message : "unknown error");
}

// Sets the one failure a read can step over, a locked item, apart from those that end it. The
// domain is compared too, since codes are only unique within their domain.
bool is_locked_error(const GError* error) {
    return error && error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED;
}

class SecretService final : public SecretStore {
public:
    // The result starts as NotFound and is replaced as more is learnt: a failed search gives
    // Failed, any match gives NeedsInteraction, and the first unlocked item that yields a value or
    // a real error settles it. With one locked and one readable match the answer is Found; with
    // locked ones alone it stays NeedsInteraction.
    QuietRead read_quiet(std::string_view service, std::string_view account) override {
        GError* raw = nullptr;
        ::SecretService* secrets = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &raw);
        ErrorPtr error(raw);
        if (!secrets) return QuietRead::failed(sentence(error.get()));
        std::string s(service), a(account);
        GHashTable* attributes = secret_attributes_build(&schema(), "service", s.c_str(), "account", a.c_str(), nullptr);
        // Without SECRET_SEARCH_ALL only one match would come back, and a locked one could hide a
        // readable one. `raw` can be passed again because it is still null once a service was
        // returned; GLib requires that on entry.
        GList* items = secret_service_search_sync(secrets, &schema(), attributes, SECRET_SEARCH_ALL, nullptr, &raw);
        error.reset(raw);
        g_hash_table_unref(attributes);
        QuietRead result;
        if (error) {
            result = QuietRead::failed(sentence(error.get()));
        } else if (items) {
            result.kind = QuietRead::Kind::NeedsInteraction;
            for (GList* at = items; at; at = at->next) {
                auto* item = static_cast<SecretItem*>(at->data);
                if (secret_item_get_locked(item)) continue;
                if (read_item(item, result)) break;
            }
        }
        // The list holds a reference to each item, so items and list are released together; an
        // empty list is null, which is fine here.
        g_list_free_full(items, g_object_unref);
        g_object_unref(secrets);
        return result;
    }

    Result<void> store(std::string_view service, std::string_view account, std::string_view value) override {
        std::string s(service), a(account), label = s + " " + a;
        // The size is passed because a string_view need not end in a null byte.
        SecretValue* secret = secret_value_new(value.data(), static_cast<gssize>(value.size()), "text/plain");
        GError* raw = nullptr;
        // The label is only for display in keyring tools; the item is found, and an earlier one
        // replaced, by its two attributes.
        gboolean stored = secret_password_store_binary_sync(&schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret,
                                                            nullptr, &raw, "service", s.c_str(), "account", a.c_str(),
                                                            nullptr);
        ErrorPtr error(raw);
        secret_value_unref(secret);
        if (!stored) return fail(sentence(error.get()));
        return {};
    }

    Result<void> remove(std::string_view service, std::string_view account) override {
        std::string s(service), a(account);
        GError* raw = nullptr;
        // The return value is false both when nothing matched and when the call failed, so it is
        // ignored and `error` alone decides.
        secret_password_clear_sync(&schema(), nullptr, &raw, "service", s.c_str(), "account", a.c_str(), nullptr);
        ErrorPtr error(raw);
        if (error) return fail(sentence(error.get()));
        return {};
    }

private:
    // Loads one unlocked item's value into `result`; false leaves `result` as it was.
    static bool read_item(SecretItem* item, QuietRead& result) {
        GError* raw = nullptr;
        bool loaded = secret_item_load_secret_sync(item, nullptr, &raw);
        ErrorPtr error(raw);
        if (!loaded) {
            // An item can become locked between the check in read_quiet and this load. That
            // returns false, so the loop tries the next match; any other error is recorded as
            // Failed and returns true to stop the loop.
            if (!is_locked_error(error.get())) result = QuietRead::failed(sentence(error.get()));
            return !is_locked_error(error.get());
        }
        SecretValue* secret = secret_item_get_secret(item);
        if (!secret) return false;
        gsize length = 0;
        const gchar* bytes = secret_value_get(secret, &length);
        // The copy is made by length, so embedded null bytes survive, and before the unref,
        // because `bytes` belongs to `secret`.
        result = QuietRead::found(std::string(bytes, length));
        secret_value_unref(secret);
        return true;
    }
};

// Null selects the Secret Service. The pointer is not owned, and being atomic it can be swapped
// while other threads look it up.
std::atomic<SecretStore*> replacement{nullptr};

}  // namespace

// The replacement is looked up on each call, so a swap affects later calls but not a reference
// already handed out.
SecretStore& secret_store() {
    if (SecretStore* store = replacement.load()) return *store;
    static SecretService service;
    return service;
}

void use_secret_store(SecretStore* store) { replacement.store(store); }

}  // namespace caldrow
