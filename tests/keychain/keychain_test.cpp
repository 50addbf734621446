/*
 * Runs the keychain calls twice: against a fake store whose writes can be counted, whose items can
 * be locked and which can be told to fail, and against a private Secret Service keyring. The
 * keychain calls take no store argument, so in the first group the fake has to exist before the
 * first call. In the second group secret-tool reads the same item as a second opinion. Both groups
 * check the outer result, which says whether the store answered, apart from the optional inside
 * it, which says whether there was an item.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "fakes/fake_secret_store.h"
#include "keychain/keychain.h"
#include "support/private_keyring.h"

namespace caldrow {
namespace {

using testing::FakeSecretStore;

TEST(KeychainOverFake, DeletingAMissingItemSucceedsWithoutAWrite) {
    FakeSecretStore store;
    EXPECT_TRUE(keychain_delete("caldrow-ssh", "nobody").has_value());
    EXPECT_EQ(store.writes(), 0);
}

// Reading the absent h2 is a success that holds nullopt, not an error. The last line asks the fake
// itself, so a delete that merely hid the item from keychain_read would not pass.
TEST(KeychainOverFake, PutReplacesAndDeleteRemoves) {
    FakeSecretStore store;
    ASSERT_TRUE(keychain_put("caldrow-ssh", "h1", "first").has_value());
    ASSERT_TRUE(keychain_put("caldrow-ssh", "h1", "second").has_value());
    EXPECT_EQ(keychain_read("caldrow-ssh", "h1").value(), "second");
    EXPECT_EQ(keychain_read("caldrow-ssh", "h2").value(), std::nullopt);
    ASSERT_TRUE(keychain_delete("caldrow-ssh", "h1").has_value());
    EXPECT_EQ(store.value("caldrow-ssh", "h1"), std::nullopt);
}

// The quiet read names the reason, while the plain read folds a locked item into nullopt, the same
// answer as for a missing one. Replacing the item leaves it readable, which is why the lock is set
// again before the delete.
TEST(KeychainOverFake, AnItemThatNeedsTheUserIsNeverReadButCanBeReplacedOrDeleted) {
    FakeSecretStore store;
    ASSERT_TRUE(keychain_put("caldrow-auth", "session", "{}").has_value());
    store.set_locked("caldrow-auth", "session", true);
    EXPECT_EQ(keychain_read_quiet("caldrow-auth", "session").kind, QuietRead::Kind::NeedsInteraction);
    EXPECT_EQ(keychain_read("caldrow-auth", "session").value(), std::nullopt);

    ASSERT_TRUE(keychain_put("caldrow-auth", "session", "new").has_value());
    EXPECT_EQ(keychain_read("caldrow-auth", "session").value(), "new");
    store.set_locked("caldrow-auth", "session", true);
    ASSERT_TRUE(keychain_delete("caldrow-auth", "session").has_value());
    EXPECT_EQ(store.value("caldrow-auth", "session"), std::nullopt);
}

// The store's message must come through all three calls unchanged.
TEST(KeychainOverFake, AFailingStoreIsReportedAndNothingIsWritten) {
    FakeSecretStore store;
    store.fail_with("Keyring: the service is gone");
    EXPECT_EQ(keychain_read("caldrow-ssh", "h1").error().message, "Keyring: the service is gone");
    EXPECT_EQ(keychain_put("caldrow-ssh", "h1", "pw").error().message, "Keyring: the service is gone");
    EXPECT_EQ(keychain_delete("caldrow-ssh", "h1").error().message, "Keyring: the service is gone");
    EXPECT_EQ(store.writes(), 0);
}

class KeychainOnSecretService : public ::testing::Test {
protected:
    void SetUp() override { testing::use_private_keyring(); }
    // The tests share one item name, and the first of them expects to find nothing there. The
    // result is dropped because a test may have deleted the item itself.
    void TearDown() override {
        (void)keychain_delete("caldrow-test", "item");
    }
};

// What `secret-tool lookup` finds under the two attributes: other tools see the same items.
std::string secret_tool_lookup(const std::string& service, const std::string& account) {
    std::string command = "secret-tool lookup service " + service + " account " + account + " 2>/dev/null";
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[256];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
        pclose(pipe);
    }
    // Empty both when the command could not be started and when it printed nothing.
    return out;
}

TEST_F(KeychainOnSecretService, StoresReplacesAndDeletesUnderServiceAndAccount) {
    EXPECT_EQ(keychain_read("caldrow-test", "item").value(), std::nullopt);
    ASSERT_TRUE(keychain_put("caldrow-test", "item", "first").has_value());
    ASSERT_TRUE(keychain_put("caldrow-test", "item", "sécond\tvalue").has_value());
    EXPECT_EQ(keychain_read("caldrow-test", "item").value(), "sécond\tvalue");
    EXPECT_EQ(secret_tool_lookup("caldrow-test", "item"), "sécond\tvalue");
    EXPECT_EQ(keychain_read("caldrow-test", "other").value(), std::nullopt);

    ASSERT_TRUE(keychain_delete("caldrow-test", "item").has_value());
    EXPECT_EQ(keychain_read("caldrow-test", "item").value(), std::nullopt);
    EXPECT_TRUE(keychain_delete("caldrow-test", "item").has_value());
}

TEST_F(KeychainOnSecretService, KeepsArbitraryBytes) {
    // The length is given because the embedded NUL would otherwise end the literal after "a". The
    // five bytes are a, NUL, b, 0xFF and a newline; 0xFF never occurs in valid UTF-8, so the value
    // cannot pass as text.
    std::string bytes("a\0b\xff\n", 5);
    ASSERT_TRUE(keychain_put("caldrow-test", "item", bytes).has_value());
    EXPECT_EQ(keychain_read("caldrow-test", "item").value(), bytes);
}

TEST_F(KeychainOnSecretService, ALockedKeyringIsReadQuietlyAsNeedingTheUser) {
    ASSERT_TRUE(keychain_put("caldrow-test", "item", "secret").has_value());
    testing::lock_private_keyring();
    EXPECT_EQ(keychain_read_quiet("caldrow-test", "item").kind, QuietRead::Kind::NeedsInteraction);
    // A locked keyring still tells a missing item from a locked one, so only the item that exists
    // needs the user.
    EXPECT_EQ(keychain_read_quiet("caldrow-test", "absent").kind, QuietRead::Kind::NotFound);
    EXPECT_EQ(keychain_read("caldrow-test", "item").value(), std::nullopt);
    testing::unlock_private_keyring();
    EXPECT_EQ(keychain_read("caldrow-test", "item").value(), "secret");
}

}  // namespace
}  // namespace caldrow
