/*
 * Checks the commands that set, clear and look for a host's SSH password. The fixture makes one
 * host that has also absorbed two merged ids, since a password may be asked for, or still be
 * stored, under any of the three. Most cases put a fake secret store in place of the keyring and
 * inspect it directly; the last goes through the real keychain code with a private keyring.
 */
#include <gtest/gtest.h>

#include "creds/passwords.h"
#include "fakes/fake_secret_store.h"
#include "hosts/store.h"
#include "keychain/keychain.h"
#include "support/harness.h"
#include "support/private_keyring.h"
#include "support/temp_home.h"

namespace caldrow {
namespace {

using testing::FakeSecretStore;
using testing::Harness;
using testing::TempHome;

class HostPasswords : public ::testing::Test {
protected:
    TempHome home;
    Harness h;
    std::string id;

    void SetUp() override {
        // The command makes up the id, so it is kept for the tests.
        id = h.call("host_create", {{"input", {{"label", "a"}, {"hostname", "a"}}}}).value["id"];
        // The merged ids are written straight into the store. at() throws if the host was not
        // created, so a failed set-up can't pass unnoticed.
        ASSERT_TRUE(host_store_update(h.state.get<HostStore>(), [&](HostData& d) -> Result<void> {
                        d.hosts.at(id).mergedIds = {"merged-1", "merged-2"};
                        return {};
                    }).has_value());
    }
};

// Writing resolves "merged-1" to the host's own id, while clearing also removes what older ids
// still hold, here "merged-2".
TEST_F(HostPasswords, SetThroughAMergedIdWritesUnderTheOwnIdAndClearTakesEveryAccount) {
    FakeSecretStore store;
    ASSERT_TRUE(h.call("host_set_password", {{"hostId", "merged-1"}, {"password", "pw\twith tab"}}).ok);
    // A tab is allowed; only the characters refused in the next test are not.
    EXPECT_EQ(store.value(kSshPasswordService, id), "pw\twith tab");
    EXPECT_EQ(store.value(kSshPasswordService, "merged-1"), std::nullopt);
    ASSERT_TRUE(store.store(kSshPasswordService, "merged-2", "old").has_value());
    ASSERT_TRUE(store.store(kSshPasswordService, "loose", "x").has_value());

    EXPECT_EQ(h.call("host_has_password", {{"hostId", id}}).value, true);
    ASSERT_TRUE(h.call("host_clear_password", {{"hostId", "merged-1"}}).ok);
    EXPECT_EQ(store.value(kSshPasswordService, id), std::nullopt);
    EXPECT_EQ(store.value(kSshPasswordService, "merged-2"), std::nullopt);
    EXPECT_EQ(h.call("host_has_password", {{"hostId", id}}).value, false);

    // An id of no host is cleared as it stands.
    ASSERT_TRUE(h.call("host_clear_password", {{"hostId", "loose"}}).ok);
    EXPECT_EQ(store.value(kSshPasswordService, "loose"), std::nullopt);
}

TEST_F(HostPasswords, RefusesBadInputBeforeTheKeyringIsTouched) {
    FakeSecretStore store;
    EXPECT_EQ(h.call("host_set_password", {{"hostId", "a b"}, {"password", "x"}}).error(), "invalid host id");
    // The id is well formed but belongs to no host. Setting refuses it, although clearing accepts
    // such an id.
    EXPECT_EQ(h.call("host_set_password", {{"hostId", "nobody"}, {"password", "x"}}).error(), "unknown host");
    for (const char* pw : {"a\nb", "a\rb"})
        EXPECT_EQ(h.call("host_set_password", {{"hostId", id}, {"password", pw}}).error(),
                  "A password can't contain a line break");
    // The explicit length 3 keeps the zero byte; a plain literal would end at "a". It gets the
    // same message as a line break.
    EXPECT_EQ(h.call("host_set_password", {{"hostId", id}, {"password", std::string("a\0b", 3)}}).error(),
              "A password can't contain a line break");
    EXPECT_EQ(h.call("host_clear_password", {{"hostId", "a/b"}}).error(), "invalid host id");
    // Looking for a password answers false on a malformed id instead of an error.
    EXPECT_EQ(h.call("host_has_password", {{"hostId", "a/b"}}).value, false);
    // Covers all the refusals above: none of them reached the point of writing.
    EXPECT_EQ(store.writes(), 0);
}

TEST_F(HostPasswords, KeyringFailuresAreAnsweredAsTheyAreButNeverFailHasPassword) {
    FakeSecretStore store;
    ASSERT_TRUE(store.store(kSshPasswordService, id, "pw").has_value());
    store.set_locked(kSshPasswordService, id, true);
    // A locked entry still counts as a password that is there.
    EXPECT_EQ(h.call("host_has_password", {{"hostId", id}}).value, true);
    store.fail_with("Keyring: gone");
    EXPECT_EQ(h.call("host_set_password", {{"hostId", id}, {"password", "x"}}).error(), "Keyring: gone");
    // The entry still exists, but a keyring that can't answer is reported as no password.
    EXPECT_EQ(h.call("host_has_password", {{"hostId", id}}).value, false);
}

TEST_F(HostPasswords, RoundTripThroughTheRealKeyring) {
    // Comes before the first password command, so that none of them reaches the user's own
    // keyring.
    testing::use_private_keyring();
    ASSERT_TRUE(h.call("host_set_password", {{"hostId", id}, {"password", "s3cret"}}).ok);
    EXPECT_EQ(keychain_read(kSshPasswordService, id).value(), "s3cret");
    // Found through a merged id, though the entry lies under the host's own id.
    EXPECT_EQ(h.call("host_has_password", {{"hostId", "merged-2"}}).value, true);
    warm_host_passwords(h.state.get<HostStore>());
    ASSERT_TRUE(h.call("host_clear_password", {{"hostId", id}}).ok);
    // The passwords were warmed before the clear, so this also shows that no earlier answer
    // survives it.
    EXPECT_EQ(h.call("host_has_password", {{"hostId", id}}).value, false);
}

}  // namespace
}  // namespace caldrow
