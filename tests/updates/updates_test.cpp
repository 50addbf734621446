/*
 * Runs the update commands against a test release feed, from the manifest to the replaced program.
 * A test publishes a manifest, update_check compares its version with the current one and
 * remembers an offer in PendingUpdate, and update_install downloads that offer, verifies it and
 * swaps the program. An install uses the offer up, whether it succeeds or fails, so a new check
 * has to come before the next one. The settings inside PendingUpdate are shared with the running
 * commands, which is how tests change limits, keys and roles midway. Version ordering is tested on
 * its own at the end.
 */
#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "auth/auth_state.h"
#include "fakes/fake_secret_store.h"
#include "fakes/release_feed.h"
#include "support/harness.h"
#include "support/read_file.h"
#include "support/temp_home.h"
#include "updates/minisign.h"
#include "updates/pending_update.h"
#include "updates/semver.h"

namespace caldrow::testing {
namespace {

namespace fs = std::filesystem;

// Puts a PendingUpdate into the harness by hand and points it at the test feed, its key and a
// stand-alone install folder. The running version is 0.3.13, so a manifest must name something
// higher to become an offer.
class UpdatesTest : public ::testing::Test {
protected:
    TempHome home;
    TempDir install_dir;
    Harness harness{false};
    ReleaseFeed feed;
    std::vector<std::string> roles;

    UpdatesTest() {
        auto& settings = harness.state.emplace<PendingUpdate>().settings;
        settings.feed_base = feed.base();
        settings.public_key = feed.public_key();
        settings.current_version = "0.3.13";
        settings.install_path = installed();
        // Reads the member at the time of the call, so a test can change roles between two checks.
        // The list starts empty, which means no administrator.
        settings.account_roles = [this] { return roles; };
        // The stream is a temporary: it is flushed and closed at the end of this statement, before
        // a test reads the file.
        std::ofstream(installed()) << "old program";
    }

    fs::path installed() const { return install_dir.path() / "caldrow"; }
    std::string installed_bytes() const { return read_file(installed()).value(); }
    // The feed's requests, by path.
    std::vector<std::string> requested() const {
        std::vector<std::string> paths;
        for (const auto& r : feed.server.requests()) paths.push_back(r.path);
        return paths;
    }
    // Nothing but the program is left in its folder (no staging leftovers).
    void expect_untouched() {
        EXPECT_EQ(installed_bytes(), "old program");
        // Counts the folder's entries; the one expected is the program itself.
        EXPECT_EQ(std::distance(fs::directory_iterator(install_dir.path()), fs::directory_iterator()), 1);
    }
};

TEST_F(UpdatesTest, OffersOnlyNewerVersions) {
    auto archive = feed.make_archive("0.4.0", "new program");
    feed.publish("latest.json", "0.4.0", archive, "   ");
    auto reply = harness.call("update_check", {{"channel", "stable"}});
    ASSERT_TRUE(reply.ok) << reply.error();
    // The notes were published as three blanks and come back as null, not as blank text.
    EXPECT_EQ(reply.value, Json({{"version", "0.4.0"}, {"currentVersion", "0.3.13"}, {"notes", nullptr}, {"beta", false}}));

    // The same version and a downgrade are no offer, and clear the remembered one.
    for (const char* version : {"0.3.13", "0.3.2", "0.3.13-beta.1"}) {
        // Parts compare as numbers: 0.3.2 is below 0.3.13 because 2 < 13, though as text it would
        // sort higher. 0.3.13-beta.1 comes before its own release.
        feed.publish("latest.json", version, archive);
        EXPECT_EQ(harness.call("update_check", {{"channel", "stable"}}).value, Json()) << version;
    }
    // The 0.4.0 offer from the first check is gone, since the later checks found nothing newer.
    EXPECT_EQ(harness.call("update_install").error(), "no update to install — check again");
}

TEST_F(UpdatesTest, BetaFeedOnlyForAdministratorsAndOnlyWhenNewer) {
    auto stable = feed.make_archive("0.4.0", "stable");
    auto beta = feed.make_archive("0.5.0-beta.1", "beta");
    feed.publish("latest.json", "0.4.0", stable);
    feed.publish("beta.json", "0.5.0-beta.1", beta);

    EXPECT_EQ(harness.call("update_check", {{"channel", "beta"}}).value["version"], "0.4.0");
    // Without the role the beta channel quietly falls back to stable, and the request list shows
    // that beta.json was not even fetched.
    EXPECT_EQ(requested(), std::vector<std::string>{"/caldrow-dl/latest.json"});

    // The role is found in any place in the list and whatever its case.
    roles = {"member", "ADMIN"};
    auto reply = harness.call("update_check", {{"channel", "beta"}});
    EXPECT_EQ(reply.value["version"], "0.5.0-beta.1");
    EXPECT_EQ(reply.value["beta"], true);

    feed.publish("beta.json", "0.4.0", beta);  // equal: the stable one wins
    EXPECT_EQ(harness.call("update_check", {{"channel", "beta"}}).value["beta"], false);

    // One feed failing leaves the other's offer; both failing answers the stable feed's error.
    feed.server.route("/caldrow-dl/latest.json", 500, "");
    // Restores the newer beta, because the previous step left 0.4.0 in that manifest.
    feed.publish("beta.json", "0.5.0-beta.1", beta);
    EXPECT_EQ(harness.call("update_check", {{"channel", "beta"}}).value["version"], "0.5.0-beta.1");
    feed.server.route("/caldrow-dl/beta.json", 404, "");
    EXPECT_EQ(harness.call("update_check", {{"channel", "beta"}}).error(),
              "Could not fetch a valid release JSON from the remote");

    EXPECT_EQ(harness.call("update_check", {{"channel", "nightly"}}).error(), "unknown update channel: nightly");
}

TEST_F(UpdatesTest, RefusesBrokenManifests) {
    struct Case {
        std::string manifest, error;
    } cases[] = {
        {"not json", "Could not fetch a valid release JSON from the remote"},
        {R"({"version":"0.9.0","signature":"x"})", "the `url` field was not set on the updater response"},
        {R"({"version":"0.9.0","url":"x"})", "the `signature` field was not set on the updater response"},
        {R"({"version":"0.9.0","url":"x","signature":"y","pub_date":"yesterday"})", "invalid value for `pub_date`: yesterday"},
    };
    // The JSON cases name 0.9.0, well above 0.3.13, so a field error can't be hidden behind a "no
    // newer version" answer. The last one shows that a bad date is refused at the check, before
    // its url is used.
    for (const auto& c : cases) {
        feed.server.route("/caldrow-dl/latest.json", 200, c.manifest);
        EXPECT_EQ(harness.call("update_check", {{"channel", "stable"}}).error(), c.error) << c.manifest;
    }
}

TEST_F(UpdatesTest, InstallsAVerifiedArchiveWithProgress) {
    auto archive = feed.make_archive("0.4.0", "new program");
    // Served without a length: progress has no total.
    archive.url = feed.serve("chunked.tar.gz", archive.bytes, false);
    feed.publish("latest.json", "0.4.0", archive, "• Faster");
    ASSERT_TRUE(harness.call("update_check", {{"channel", "stable"}}).ok);
    auto reply = harness.call("update_install");
    ASSERT_TRUE(reply.ok) << reply.error();
    EXPECT_EQ(installed_bytes(), "new program");
    // The old file came from an ofstream, which gives no execute bits, so the mode 0755 must have
    // been set by the install.
    EXPECT_TRUE(fs::status(installed()).permissions() == (fs::perms::owner_all | fs::perms::group_read |
                                                          fs::perms::group_exec | fs::perms::others_read |
                                                          fs::perms::others_exec));
    auto progress = harness.events.named("update-progress");
    ASSERT_FALSE(progress.empty());
    // The last event has to account for the whole archive; its total stays null because the server
    // gave no length.
    EXPECT_EQ(Json::parse(progress.back().payload),
              Json({{"downloaded", archive.bytes.size()}, {"total", nullptr}}));
    EXPECT_EQ(harness.call("update_install").error(), "no update to install — check again");
}

TEST_F(UpdatesTest, ReportsTheLengthWhenTheServerGivesIt) {
    auto archive = feed.make_archive("0.4.0", "new program");
    feed.publish("latest.json", "0.4.0", archive);
    ASSERT_TRUE(harness.call("update_check", {{"channel", "stable"}}).ok);
    ASSERT_TRUE(harness.call("update_install").ok);
    EXPECT_EQ(Json::parse(harness.events.named("update-progress").back().payload)["total"], archive.bytes.size());
}

TEST_F(UpdatesTest, FollowsARedirectToTheArchive) {
    auto archive = feed.make_archive("0.4.0", "new program");
    // Cuts the server's base off the URL, as the recorded requests hold paths.
    const std::string archive_path = archive.url.substr(feed.server.base().size());
    feed.server.redirect("/caldrow-dl/moved.tar.gz", archive.url);
    archive.url = feed.base() + "/moved.tar.gz";
    feed.publish("latest.json", "0.4.0", archive);
    ASSERT_TRUE(harness.call("update_check", {{"channel", "stable"}}).ok);
    auto reply = harness.call("update_install");
    ASSERT_TRUE(reply.ok) << reply.error();
    EXPECT_EQ(installed_bytes(), "new program");
    auto paths = requested();
    // Must be an ASSERT: with fewer than two entries the unsigned size() - 2 below would wrap
    // around and index far outside the vector.
    ASSERT_GE(paths.size(), 2u);
    // The last two requests are the redirect and its target, in that order.
    EXPECT_EQ(paths[paths.size() - 2], "/caldrow-dl/moved.tar.gz");
    EXPECT_EQ(paths.back(), archive_path);
}

TEST_F(UpdatesTest, RefusesAnythingThatDoesNotCheckAndReplacesNothing) {
    ReleaseFeed stranger;
    // The source for most of the cases: each copy changes one aspect, so the expected error can be
    // put down to that change.
    auto good = feed.make_archive("0.4.0", "new program");
    auto truncated = good;
    truncated.bytes.resize(good.bytes.size() / 2);
    truncated.signature = feed.sign(truncated.bytes);  // signed, but not a whole archive
    truncated.url = feed.serve("truncated.tar.gz", truncated.bytes);
    auto tampered = good;
    // Flips the lowest bit of the middle byte and keeps the signature of the unchanged bytes.
    tampered.bytes[tampered.bytes.size() / 2] ^= 1;
    tampered.url = feed.serve("tampered.tar.gz", tampered.bytes);
    auto foreign = good;
    // A proper signature of the right bytes, but by another key; it gets its own sentence, apart
    // from the one for altered bytes.
    foreign.signature = stranger.sign(good.bytes);
    auto garbled = good;
    garbled.signature = "bm90IGEgc2lnbmF0dXJl";
    // The manifest offers 0.5.0 while the archive says 0.3.1 inside. A signature that verifies is
    // thus not enough: the two versions must also agree.
    auto mislabelled = feed.make_archive("0.5.0", "other program", "0.3.1");
    auto missing = good;
    missing.url = feed.base() + "/missing.tar.gz";
    feed.server.route("/caldrow-dl/missing.tar.gz", 404, "");

    struct Case {
        const char* name;
        ReleaseArchive archive;
        std::string version, error;
    } cases[] = {
        {"tampered", tampered, "0.4.0", "The signature verification failed"},
        {"foreign key", foreign, "0.4.0", "The signature was created with a different key than the one provided"},
        {"garbled signature", garbled, "0.4.0", "Invalid encoding in minisign data"},
        {"truncated", truncated, "0.4.0", "The update archive is damaged"},
        {"wrong version", mislabelled, "0.5.0", "The update archive holds version 0.3.1, not the offered 0.5.0"},
        {"missing", missing, "0.4.0", "Download request failed with status: 404 Not Found"},
    };
    for (const auto& c : cases) {
        feed.publish("latest.json", c.version, c.archive);
        // The check has to succeed in every case, since it looks at the manifest; the archive's
        // faults show at the install.
        ASSERT_TRUE(harness.call("update_check", {{"channel", "stable"}}).ok) << c.name;
        const auto error = harness.call("update_install").error();
        // Compares the beginning of the message, so an error may add details after the expected
        // sentence. The full text is printed on a mismatch.
        EXPECT_EQ(error.substr(0, c.error.size()), c.error) << c.name << ": " << error;
        expect_untouched();
        // A failed install leaves nothing to retry without a new check.
        EXPECT_EQ(harness.call("update_install").error(), "no update to install — check again");
    }
}

TEST_F(UpdatesTest, ADownloadThatStallsOrDragsOnEndsWithASentence) {
    // A reference into the live state: the values set in the loop apply to the next install.
    auto& settings = harness.state.get<PendingUpdate>().settings;
    auto archive = feed.make_archive("0.4.0", "new program");
    const auto size = archive.bytes.size();
    using std::chrono::milliseconds, std::chrono::seconds;
    // Each case sets the limit it isn't about to 60 seconds. When stalled, nothing follows the
    // first piece and the 1 second stall ends it. When trickling, a byte comes every 300 ms, which
    // stays far below the stall time, but the 2 second limit is passed after about seven of them.
    struct Case {
        const char* name;
        milliseconds gap;  // between the bytes after the first piece; 0: none follow
        seconds stall;
        milliseconds limit;
        std::string error;
    } cases[] = {
        {"stalled", milliseconds(0), seconds(1), seconds(60),
         "The update download stalled: nothing arrived for 1 second. Check again to retry."},
        {"trickling", milliseconds(300), seconds(60), seconds(2),
         "The update took longer than 2 seconds to download, so it was stopped. Check again to retry."},
    };
    for (const auto& c : cases) {
        settings.download_stall = c.stall;
        settings.download_limit = c.limit;
        archive.url = feed.base() + "/" + c.name + ".tar.gz";
        // Announces the full size but sends just the first 100 bytes at once, so the archive must
        // be clearly longer than that for the trickle to outlast the limit.
        feed.server.trickle(std::string("/caldrow-dl/") + c.name + ".tar.gz", size, archive.bytes.substr(0, 100), c.gap);
        feed.publish("latest.json", "0.4.0", archive);
        ASSERT_TRUE(harness.call("update_check", {{"channel", "stable"}}).ok) << c.name;
        EXPECT_EQ(harness.call("update_install").error(), c.error) << c.name;
        expect_untouched();
        // The first piece arrived, and its progress was told.
        EXPECT_EQ(Json::parse(harness.events.named("update-progress").back().payload)["total"], size) << c.name;
    }
}

TEST_F(UpdatesTest, AnArchiveLargerThanTheCapIsNotTaken) {
    auto& settings = harness.state.get<PendingUpdate>().settings;
    auto archive = feed.make_archive("0.4.0", "new program");
    // One byte below the real size, the tightest cap that must still refuse.
    settings.download_cap = archive.bytes.size() - 1;
    for (bool length : {true, false}) {
        // An announced length can be held against the cap up front; without one, the excess shows
        // only while the bytes are counted.
        archive.url = feed.serve(length ? "announced.tar.gz" : "chunked.tar.gz", archive.bytes, length);
        feed.publish("latest.json", "0.4.0", archive);
        ASSERT_TRUE(harness.call("update_check", {{"channel", "stable"}}).ok);
        EXPECT_EQ(harness.call("update_install").error(), "The update is larger than 1 MB, so it wasn't downloaded.") << length;
        expect_untouched();
    }
    // A cap equal to the size is allowed. The manifest of the loop's last round is still
    // published, so a new check is enough to get the offer back.
    settings.download_cap = archive.bytes.size();
    ASSERT_TRUE(harness.call("update_check", {{"channel", "stable"}}).ok);
    EXPECT_TRUE(harness.call("update_install").ok);
}

// Leaves account_roles as start-up set it, unlike the fixture, because that link from the account
// to the feed is what is tested. The home and the keyring are declared before the Harness so that
// they are in place when its state is built.
TEST(UpdaterAccount, TheSignedInAccountsRolesOpenTheBetaFeed) {
    TempHome home;
    FakeSecretStore keyring;
    ReleaseFeed feed;
    Harness harness;  // the state objects of start-up, the account among them
    auto& settings = harness.state.get<PendingUpdate>().settings;
    settings.feed_base = feed.base();
    settings.public_key = feed.public_key();
    settings.current_version = "0.3.13";
    feed.publish("latest.json", "0.4.0", feed.make_archive("0.4.0", "stable"));
    feed.publish("beta.json", "0.5.0-beta.1", feed.make_archive("0.5.0-beta.1", "beta"));
    // Runs a fresh check at each call, so a changed session shows at once.
    auto offered = [&] { return harness.call("update_check", {{"channel", "beta"}}).value["version"]; };

    EXPECT_EQ(offered(), "0.4.0");  // nobody signed in

    StoredSession admin;
    admin.refresh_token = "refresh";
    admin.method = "password";
    admin.user.email = "ada@example.com";
    admin.user.roles = {"user", "Admin"};
    // Signed in at an earlier run: the keyring's session tells.
    ASSERT_TRUE(keyring.store("caldrow-auth", "session", admin.to_text()));
    EXPECT_EQ(offered(), "0.5.0-beta.1");

    // Signed in during this run: the session in memory tells, whatever the keyring holds.
    ASSERT_TRUE(keyring.remove("caldrow-auth", "session"));
    auto& auth = harness.state.get<AuthState>();
    {
        // The session is shared state guarded by this mutex. The inner scope releases it before
        // offered() runs, as the command may need to lock it itself.
        std::lock_guard lock(auth.session_mutex);
        auth.session = admin;
    }
    EXPECT_EQ(offered(), "0.5.0-beta.1");
    {
        std::lock_guard lock(auth.session_mutex);
        // Taking the role away in memory closes the beta feed at the next check, without a new
        // sign-in.
        auth.session->user.roles = {"user"};
    }
    EXPECT_EQ(offered(), "0.4.0");
}

TEST_F(UpdatesTest, ABuildWithoutAFeedSaysSo) {
    harness.state.get<PendingUpdate>().settings.feed_base.clear();
    EXPECT_EQ(harness.call("update_check", {{"channel", "stable"}}).error(), "This build of Caldrow doesn't update itself.");
    EXPECT_EQ(harness.call("update_feed_status").value, Json({{"configured", false}}));
    // An empty feed base is answered before any network access.
    EXPECT_TRUE(feed.server.requests().empty());
}

TEST(SemVer, OrdersAsSemanticVersioningDoes) {
    // Each neighbour pair shows a rule: beta.9 < beta.29 compares numbers, beta < rc letters,
    // 0.3.0-rc < 0.3.0 puts a pre-release before its release, alpha < alpha.1 the shorter list
    // first, and alpha.1 < alpha.beta a number before a word.
    const char* ascending[] = {"0.3.0-beta.9", "0.3.0-beta.29", "0.3.0-rc", "0.3.0", "0.3.1", "0.10.0", "1.0.0-alpha",
                               "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0"};
    for (std::size_t i = 1; i < std::size(ascending); ++i) {
        EXPECT_LT(*parse_semver(ascending[i - 1]), *parse_semver(ascending[i])) << ascending[i];
    }
    // Build metadata after the plus sign has no part in the comparison.
    EXPECT_EQ(*parse_semver("1.2.3+build.5"), *parse_semver("1.2.3"));
    // Refused are too few or too many parts, a leading zero, a dash with nothing after it and a
    // blank inside the pre-release.
    for (const char* bad : {"1.2", "1.2.3.4", "01.2.3", "1.2.3-", "1.2.3-be ta", ""}) EXPECT_FALSE(parse_semver(bad)) << bad;
}

}  // namespace
}  // namespace caldrow::testing
