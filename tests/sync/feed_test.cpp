/*
 * Checks the pieces a sync pass is built from: the push body and pull query, time parsing and
 * comparison, record hashes, SSH key fingerprints, and the wording of the clock notice. Most cases
 * compare exact text, since the service or the user sees it as written. The fingerprint case runs
 * the real ssh-keygen and needs it on the path.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include <fmt/core.h>

#include "support/read_file.h"
#include "support/temp_home.h"
#include "sync/feed.h"
#include "sync/pass.h"
#include "workspace/sync_payload.h"

namespace caldrow {
namespace {

TEST(SyncFeed, PushBodyKeepsPayloadsAsTextAndLeavesDeletionsBare) {
    // The payload goes out as a JSON string holding JSON, so its quotes arrive escaped. The
    // deletion has no payload, and its key is left out rather than sent as null.
    PushBody body{"dev", {{"workspaces", "a", false, R"({"x":1})", "2026-01-01T00:00:00.000000"},
                          {"workspaces", "b", true, std::nullopt, "2026-01-01T00:00:00.000000"}}};
    EXPECT_EQ(push_body_text(body),
              R"({"deviceId":"dev","changes":[{"collection":"workspaces","recordId":"a","deleted":false,"payload":"{\"x\":1}",)"
              R"("clientUpdatedAt":"2026-01-01T00:00:00.000000"},{"collection":"workspaces","recordId":"b","deleted":true,)"
              R"("clientUpdatedAt":"2026-01-01T00:00:00.000000"}]})");
    EXPECT_EQ(pull_query(-5), "since=-5&limit=200");
    EXPECT_EQ(pull_query(0), "since=0&limit=200");
}

TEST(SyncFeed, TimesAndComparisons) {
    const auto t = parse_timestamp("2026-03-01T09:30:05.123456");
    ASSERT_TRUE(t);
    EXPECT_EQ(parse_timestamp("2026-03-01T10:30:05.123456+01:00"), t);
    EXPECT_TRUE(parse_client_time("2026-03-01T09:30:05"));
    // A client time carries no zone, unlike what parse_timestamp takes.
    EXPECT_FALSE(parse_client_time("2026-03-01T09:30:05Z"));
    EXPECT_EQ(format_millis(0), "1970-01-01T00:00:00.000000");
    const std::int64_t ms = *t / 1000;
    // The left side is in milliseconds and the right in microseconds. A missing left time is never
    // later, a missing right one loses to any time given, and equal times are not later.
    EXPECT_FALSE(millis_after(std::nullopt, t));
    EXPECT_TRUE(millis_after(ms, std::nullopt));
    EXPECT_FALSE(millis_after(ms, ms * 1000));
    EXPECT_TRUE(millis_after(ms + 1, ms * 1000));
    // The hash is fixed across machines and runs, and sees key order.
    EXPECT_NE(record_hash(R"({"a":1,"b":2})"), record_hash(R"({"b":2,"a":1})"));
    EXPECT_EQ(record_hash(R"({"a":1})"), record_hash(R"({"a":1})"));
}

TEST(SyncFeed, KeyFingerprintsMatchOpenSsh) {
    testing::TempDir dir;
    const auto key = dir.path() / "id_ed25519";
    const std::string make = "ssh-keygen -q -t ed25519 -N '' -C 'a comment' -f '" + key.string() + "'";
    ASSERT_EQ(std::system(make.c_str()), 0);
    const std::string list = "ssh-keygen -lf '" + key.string() + ".pub' > '" + (dir.path() / "print").string() + "'";
    ASSERT_EQ(std::system(list.c_str()), 0);
    const std::string printed = read_file(dir.path() / "print").value();
    // The prefix has 7 characters, and a 32-byte SHA-256 digest takes 43 in base64 without its
    // padding, 50 in all.
    const std::string expected = printed.substr(printed.find("SHA256:"), 50);

    auto print = fingerprint_of_key(key.string());
    ASSERT_TRUE(print);
    EXPECT_EQ(*print, expected.substr(0, print->size()));
    // The comparison above is cut to the length of the result, so a short fingerprint would pass
    // it; this pins the full length.
    EXPECT_EQ(print->size(), 7u + 43u);
    const KeyDirectory keys = build_key_directory({dir.path()});
    // The folder also holds the .pub file and the printed list, yet the key pair makes one entry,
    // which leads to the private key's path.
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(key_for_fingerprint(keys, *print), key.string());

    EXPECT_FALSE(public_key_fingerprint("rsa-sha2-256 AAAA"));
    EXPECT_FALSE(public_key_fingerprint("ssh-ed25519"));
    EXPECT_FALSE(public_key_fingerprint("ssh-ed25519 not*base64"));
}

}  // namespace
}  // namespace caldrow

namespace caldrow {
namespace {

TEST(SyncSummary, TheClockNoticeSaysRoughlyHowFarOff) {
    constexpr std::int64_t kMinute = 60'000, kHour = 60 * kMinute, kDay = 24 * kHour;
    // Amounts are rounded down within a unit: 5 hours 20 minutes gives 5 hours, and 344 days at 30
    // to a month gives 11 months. Days last through 59, and 360 days already reads as a year.
    const std::pair<std::int64_t, const char*> cases[] = {
        {11 * kMinute, "11 minutes"}, {59 * kMinute, "59 minutes"}, {kHour, "an hour"},
        {5 * kHour + 20 * kMinute, "5 hours"}, {2 * kDay, "2 days"}, {59 * kDay, "59 days"},
        {60 * kDay, "2 months"}, {344 * kDay, "11 months"}, {360 * kDay, "a year"}, {3 * 365 * kDay, "3 years"},
    };
    for (const auto& [ahead, words] : cases) {
        SyncSummary summary;
        summary.clockAheadMillis = ahead;
        EXPECT_EQ(summary.clock_notice(), fmt::format("This computer's clock or another's is off by about {}; sync may "
                                                      "keep the wrong change. Check the date and time on each computer.",
                                                      words));
    }
    EXPECT_EQ(SyncSummary{}.clock_notice(), std::nullopt);
    EXPECT_FALSE(SyncSummary{}.to_json().contains("clockNotice"));
}

}  // namespace
}  // namespace caldrow
