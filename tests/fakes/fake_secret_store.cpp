/*
 * Keeps secrets in a map and installs itself as the process's secret store from construction to
 * destruction. Reads, stores and removals first check the scripted failure, then work on the items
 * and the set of locked keys. One mutex guards all of this state, so a test can change it while
 * other threads use the store.
 */
#include "fakes/fake_secret_store.h"

namespace caldrow::testing {

FakeSecretStore::FakeSecretStore() { use_secret_store(this); }
FakeSecretStore::~FakeSecretStore() { use_secret_store(nullptr); }

QuietRead FakeSecretStore::read_quiet(std::string_view service, std::string_view account) {
    std::lock_guard hold(mutex_);
    if (failure_) return QuietRead::failed(*failure_);
    Key key{std::string(service), std::string(account)};
    auto found = items_.find(key);
    // Absence is checked before the lock mark, so a key marked locked without an item gives the
    // default result, not NeedsInteraction.
    if (found == items_.end()) return {};
    if (locked_.contains(key)) return {QuietRead::Kind::NeedsInteraction, {}};
    return QuietRead::found(found->second);
}

Result<void> FakeSecretStore::store(std::string_view service, std::string_view account, std::string_view value) {
    std::lock_guard hold(mutex_);
    // A scripted failure returns before the counter, so writes() leaves failed calls out. Removing
    // an absent key still counts.
    if (failure_) return fail(*failure_);
    ++writes_;
    Key key{std::string(service), std::string(account)};
    items_[key] = std::string(value);
    // A new value drops the lock mark, so the next read finds it.
    locked_.erase(key);
    return {};
}

Result<void> FakeSecretStore::remove(std::string_view service, std::string_view account) {
    std::lock_guard hold(mutex_);
    if (failure_) return fail(*failure_);
    ++writes_;
    Key key{std::string(service), std::string(account)};
    items_.erase(key);
    locked_.erase(key);
    return {};
}

std::optional<std::string> FakeSecretStore::value(std::string_view service, std::string_view account) const {
    std::lock_guard hold(mutex_);
    auto found = items_.find({std::string(service), std::string(account)});
    if (found == items_.end()) return std::nullopt;
    return found->second;
}

void FakeSecretStore::set_locked(std::string_view service, std::string_view account, bool locked) {
    std::lock_guard hold(mutex_);
    Key key{std::string(service), std::string(account)};
    if (locked) locked_.insert(key);
    else locked_.erase(key);
}

void FakeSecretStore::fail_with(std::optional<std::string> sentence) {
    std::lock_guard hold(mutex_);
    failure_ = std::move(sentence);
}

int FakeSecretStore::writes() const {
    std::lock_guard hold(mutex_);
    return writes_;
}

}  // namespace caldrow::testing
