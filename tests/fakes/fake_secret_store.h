#pragma once
// An in-memory secret store for unit tests, put in place of the Secret Service for its
// lifetime. Items can be marked locked (they then need the user) and the next operations can
// be made to fail; every store and remove is counted.

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "keychain/secret_store.h"

namespace caldrow::testing {

class FakeSecretStore final : public SecretStore {
public:
    FakeSecretStore();
    ~FakeSecretStore() override;

    QuietRead read_quiet(std::string_view service, std::string_view account) override;
    Result<void> store(std::string_view service, std::string_view account, std::string_view value) override;
    Result<void> remove(std::string_view service, std::string_view account) override;

    // The value under the key, or nothing.
    std::optional<std::string> value(std::string_view service, std::string_view account) const;
    void set_locked(std::string_view service, std::string_view account, bool locked);
    // Every operation fails with `sentence` while one is set; nothing clears it.
    void fail_with(std::optional<std::string> sentence);
    int writes() const;

private:
    using Key = std::pair<std::string, std::string>;
    mutable std::mutex mutex_;
    std::map<Key, std::string> items_;
    std::set<Key> locked_;
    std::optional<std::string> failure_;
    int writes_ = 0;
};

}  // namespace caldrow::testing
