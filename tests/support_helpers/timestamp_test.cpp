/*
 * Checks both directions of the sync time text, the stamp given to a changed record, and the
 * millisecond clock behind it. Writing yields one fixed form in UTC, while reading takes several
 * forms and answers nullopt for the rest. Sync times count microseconds since 1970, but stamps and
 * the clock count milliseconds, so the constants here differ by a factor of 1000.
 */
#include "support/timestamp.h"

#include <chrono>
#include <optional>
#include <tuple>

#include <gtest/gtest.h>

namespace caldrow {
namespace {

TEST(Timestamp, SyncTimesAreWrittenInUtcWithSixFractionDigits) {
    // Each pair is checked both ways. The -1 row needs division that rounds down: one microsecond
    // before 1970 is second -1 plus 999999, not second 0 with a negative fraction.
    const std::pair<std::int64_t, std::string> cases[] = {
        {0, "1970-01-01T00:00:00.000000"},
        {1740821405123456, "2025-03-01T09:30:05.123456"},
        {951782400000001, "2000-02-29T00:00:00.000001"},
        {-1, "1969-12-31T23:59:59.999999"},
        {253402300799999999, "9999-12-31T23:59:59.999999"},
    };
    for (const auto& [micros, text] : cases) {
        EXPECT_EQ(format_sync_time(micros), text);
        EXPECT_EQ(parse_sync_time(text), micros) << text;
    }
}

TEST(Timestamp, ReadingAcceptsAnyFractionAndAnOffset) {
    const std::int64_t base = 1740821405000000;  // 2025-03-01T09:30:05Z
    // An offset is subtracted to reach UTC: 11:30:05+02:00 and 04:00:05-05:30 both give 09:30:05.
    const std::pair<std::string, std::int64_t> cases[] = {
        {"2025-03-01T09:30:05", base},
        {"2025-03-01T09:30:05.1", base + 100000},
        {"2025-03-01T09:30:05.123", base + 123000},
        {"2025-03-01T09:30:05.123456789", base + 123456},  // digits past microseconds dropped
        {"2025-03-01T09:30:05.123456Z", base + 123456},
        {"2025-03-01T09:30:05z", base},
        {"2025-03-01T09:30:05+00:00", base},
        {"2025-03-01T11:30:05+02:00", base},
        {"2025-03-01T04:00:05-05:30", base},
        {"2025-03-01 09:30:05Z", base},
    };
    for (const auto& [text, micros] : cases) EXPECT_EQ(parse_sync_time(text), micros) << text;
}

TEST(Timestamp, ReadingRefusesWhatIsNotATime) {
    // Fields have fixed widths, a dot needs digits after it, an offset needs its colon, and
    // nothing may follow the time, not even a space.
    for (const char* text : {"", "2025-03-01", "2025-03-01T09:30", "2025-03-01T09:30:05.", "2025-03-01T09:30:05.x",
                             "2025-13-01T00:00:00", "2025-02-29T00:00:00", "2025-03-01T24:00:00",
                             "2025-03-01T09:60:00", "2025-03-01T09:30:05+0200", "2025-03-01T09:30:05 ",
                             "2025-03-01T09:30:05Zx", "25-03-01T09:30:05", "2025-3-01T09:30:05"}) {
        EXPECT_EQ(parse_sync_time(text), std::nullopt) << text;
    }
    EXPECT_TRUE(parse_sync_time("2024-02-29T00:00:00"));
}

TEST(Timestamp, AChangeIsStampedAfterTheCopyItChanges) {
    // One millisecond more would fall in year 10000, which no longer fits a four-digit year.
    constexpr std::int64_t kLatest = 253402300799999;  // the last millisecond of 9999
    const std::tuple<std::optional<std::int64_t>, std::int64_t, std::int64_t> cases[] = {
        {std::nullopt, 500, 500},          // a new record: the clock
        {400, 500, 500},                   // an older copy: the clock
        {500, 500, 501},                   // the same millisecond: just after
        {9'000'000, 500, 9'000'001},       // a copy from a clock far ahead: just after it
        {kLatest, 500, 500},               // nothing after it can be written: the clock
    };
    for (const auto& [previous, now, stamp] : cases) EXPECT_EQ(stamp_after(previous, now), stamp);
    EXPECT_GE(stamp_after(std::nullopt), now_millis() - 1000);
}

TEST(Timestamp, NowMillisFollowsTheSystemClock) {
    using namespace std::chrono;
    // Reading the clock on both sides bounds now_millis() without a tolerance.
    const auto before = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    const auto now = now_millis();
    const auto after = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    EXPECT_LE(before, now);
    EXPECT_LE(now, after);
}

}  // namespace
}  // namespace caldrow
