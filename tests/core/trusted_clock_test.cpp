#include "core/trusted_clock.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/temp_home.h"
#include "support/test_files.h"

namespace caldrow {
namespace {

constexpr std::int64_t kMinute = 60'000;
constexpr std::int64_t kDay = 86'400'000;
constexpr std::int64_t kT = 1'800'000'000'000;  // the true time of the first reading

ClockReading at(std::int64_t wall, std::int64_t uptime, std::string boot = "boot-1") {
    return ClockReading{wall, std::move(boot), uptime};
}

// Feeds readings one after another, each judged against the mark the one before left.
struct Clock {
    std::optional<ClockMark> mark;
    ClockNow read(const ClockReading& reading) {
        auto judged = judge_clock(mark, reading);
        mark = judged.mark;
        return judged.now;
    }
};

Clock trusted_at(std::int64_t wall, std::int64_t uptime) {
    return Clock{ClockMark{wall, "boot-1", uptime, std::nullopt, 0}};
}

TEST(TrustedClock, AReadingTheMarkCanProveIsTrustedAsItStands) {
    struct Case {
        const char* what;
        ClockReading reading;
        std::optional<std::int64_t> trusted;
        std::int64_t stamp;
    };
    // The mark: trusted at kT, one hour after boot-1 began.
    const std::int64_t up = 60 * kMinute;
    const Case cases[] = {
        {"an hour later in the same boot", at(kT + 60 * kMinute, up + 60 * kMinute), kT + 60 * kMinute, kT + 60 * kMinute},
        {"a little ahead of the uptime", at(kT + 65 * kMinute, up + 60 * kMinute), kT + 65 * kMinute, kT + 65 * kMinute},
        {"after a night asleep, which the uptime counts", at(kT + 9 * 60 * kMinute, up + 9 * 60 * kMinute),
         kT + 9 * 60 * kMinute, kT + 9 * 60 * kMinute},
        {"sixty days ahead a minute later", at(kT + 60 * kDay, up + kMinute), kT + kMinute, kT + 60 * kDay},
        {"a year ahead after a reboot", at(kT + 365 * kDay, 2 * kMinute, "boot-2"), kT + 2 * kMinute, kT + 365 * kDay},
        {"a day behind: expires less, stamps no earlier than proven", at(kT - kDay, up + kMinute), kT - kDay, kT + kMinute},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Clock clock = trusted_at(kT, up);
        const ClockNow now = clock.read(c.reading);
        EXPECT_EQ(now.trusted, c.trusted);
        EXPECT_EQ(now.stamp, c.stamp);
    }
}

TEST(TrustedClock, ALeapIsTrustedOnceItHeldWithoutCorrection) {
    // The machine was off for 40 days: after the boot the clock stands far past what the mark proves.
    Clock clock = trusted_at(kT, 5 * kMinute);
    const std::int64_t back = kT + 40 * kDay;
    EXPECT_EQ(clock.read(at(back, kMinute, "boot-2")).trusted, kT + kMinute);
    EXPECT_EQ(clock.read(at(back + 5 * kMinute, 6 * kMinute, "boot-2")).trusted, kT + 6 * kMinute);
    // Ten minutes on, the same clock: it was real.
    EXPECT_EQ(clock.read(at(back + 10 * kMinute, 11 * kMinute, "boot-2")).trusted, back + 10 * kMinute);
    EXPECT_EQ(clock.read(at(back + 20 * kMinute, 21 * kMinute, "boot-2")).trusted, back + 20 * kMinute);
}

TEST(TrustedClock, ALeapThatIsCorrectedOrMovesIsNeverTrusted) {
    Clock clock = trusted_at(kT, kMinute);
    // Sixty days ahead, then NTP steps it back: the true time is trusted again, the leap forgotten.
    EXPECT_EQ(clock.read(at(kT + 60 * kDay, 2 * kMinute)).trusted, kT + kMinute);
    EXPECT_EQ(clock.read(at(kT + 3 * kMinute, 3 * kMinute)).trusted, kT + 3 * kMinute);
    EXPECT_FALSE(clock.mark->leap_since);
    EXPECT_EQ(clock.read(at(kT + 60 * kDay + 20 * kMinute, 22 * kMinute)).trusted, kT + 22 * kMinute);

    // A clock that keeps jumping never holds a leap long enough.
    Clock restless = trusted_at(kT, kMinute);
    for (std::int64_t i = 1; i <= 6; ++i) {
        const auto now = restless.read(at(kT + i * 30 * kDay, i * 10 * kMinute));
        EXPECT_EQ(now.trusted, kT + (i * 10 - 1) * kMinute) << i;
    }

    // A leap seen in another boot starts again.
    Clock rebooted = trusted_at(kT, kMinute);
    rebooted.read(at(kT + 60 * kDay, 2 * kMinute));
    EXPECT_EQ(rebooted.read(at(kT + 60 * kDay + 20 * kMinute, kMinute, "boot-2")).trusted, kT + 2 * kMinute);
}

// A clock a year ahead for an afternoon, which the mark followed once it held: NTP steps it back.
TEST(TrustedClock, ALeapTakenBackInItsBootBringsTheStampsBack) {
    constexpr std::int64_t kYear = 365 * kDay;
    const auto after_a_leap = [] {
        Clock clock = trusted_at(kT, kMinute);
        clock.read(at(kT + kYear + kMinute, 2 * kMinute));
        EXPECT_EQ(clock.read(at(kT + kYear + 11 * kMinute, 12 * kMinute)).stamp, kT + kYear + 11 * kMinute);
        EXPECT_EQ(clock.mark->wall, kT + kYear + 11 * kMinute);  // the mark followed it
        return clock;
    };
    struct Case {
        const char* what;
        ClockReading reading;
        ClockNow now;
    };
    // Three hours after boot, the true time is kT + 179 minutes.
    const std::int64_t up = 180 * kMinute, truth = kT + 179 * kMinute;
    const Case cases[] = {
        {"back to the true time", at(truth, up), {truth, truth}},
        {"back to a little behind it: stamped as proven", at(truth - 5 * kMinute, up), {truth - 5 * kMinute, truth}},
        {"back to a time past the proof (the machine was off, its clock then ran ahead)", at(truth + 40 * kDay, up),
         {truth + 40 * kDay, truth + 40 * kDay}},
        {"set behind what was proven before the leap: expires less, stamps by the mark", at(truth - kDay, up),
         {truth - kDay, kT + kYear + 179 * kMinute}},
        {"back after a reboot, which can't be told from a clock set behind", at(truth, kMinute, "boot-2"),
         {truth, kT + kYear + 12 * kMinute}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Clock clock = after_a_leap();
        const ClockNow now = clock.read(c.reading);
        EXPECT_EQ(now.trusted, c.now.trusted);
        EXPECT_EQ(now.stamp, c.now.stamp);
        // The next deletion is stamped as the clock now reads.
        const ClockReading later{c.reading.wall + kMinute, c.reading.boot, c.reading.uptime + kMinute};
        EXPECT_EQ(clock.read(later).stamp, std::max(later.wall, c.now.stamp + kMinute));
    }

    // Leaps one upon another come back to before the first.
    Clock twice = after_a_leap();
    twice.read(at(kT + 2 * kYear + 20 * kMinute, 20 * kMinute));
    EXPECT_EQ(twice.read(at(kT + 2 * kYear + 30 * kMinute, 30 * kMinute)).trusted, kT + 2 * kYear + 30 * kMinute);
    EXPECT_EQ(twice.read(at(kT + 59 * kMinute, 60 * kMinute)).stamp, kT + 59 * kMinute);

    // Taken back, the leap is forgotten: a step back again is a clock set behind.
    Clock once = after_a_leap();
    once.read(at(truth, up));
    EXPECT_FALSE(once.mark->before_leap);
    EXPECT_EQ(once.read(at(truth - kDay, up + kMinute)).stamp, truth + kMinute);
}

TEST(TrustedClock, WithoutAMarkNothingIsTrustedUntilTheClockHeld) {
    Clock clock;
    const ClockNow first = clock.read(at(kT, 30 * kMinute));
    EXPECT_EQ(first.trusted, std::nullopt);
    EXPECT_EQ(first.stamp, kT);
    EXPECT_EQ(clock.read(at(kT + 9 * kMinute, 39 * kMinute)).trusted, std::nullopt);
    EXPECT_EQ(clock.read(at(kT + 10 * kMinute, 40 * kMinute)).trusted, kT + 10 * kMinute);

    // No boot id: the uptime proves nothing about a leap, which never confirms.
    Clock blind;
    blind.read(at(kT, 30 * kMinute, ""));
    EXPECT_EQ(blind.read(at(kT + 60 * kMinute, 90 * kMinute, "")).trusted, std::nullopt);
}

TEST(TrustedClock, AgesNeedATrustedTime) {
    EXPECT_TRUE(older_than(kT, kT - kDay, kDay));
    EXPECT_FALSE(older_than(kT, kT - kDay + 1, kDay));
    EXPECT_FALSE(older_than(std::nullopt, 0, kDay));
    EXPECT_FALSE(older_than(kT, INT64_MAX, kDay));
    // Past an age: not at it.
    EXPECT_TRUE(past_age(kT, kT - kDay - 1, kDay));
    EXPECT_FALSE(past_age(kT, kT - kDay, kDay));
    EXPECT_FALSE(past_age(std::nullopt, 0, kDay));
    EXPECT_FALSE(past_age(kT, INT64_MAX, kDay));
}

TEST(TrustedClock, TheMarkIsKeptInTheDataFolder) {
    testing::TempHome home;
    const auto mark = home.data_dir() / "clock-mark";
    std::filesystem::create_directories(home.data_dir());
    EXPECT_EQ(clock_now(at(kT, kMinute)).trusted, std::nullopt);
    EXPECT_EQ(clock_now(at(kT + 10 * kMinute, 11 * kMinute)).trusted, kT + 10 * kMinute);
    EXPECT_EQ(testing::file_mode(mark) & 0777, 0600u);
    // The next start, sixty days ahead: the mark holds it back.
    EXPECT_EQ(clock_now(at(kT + 60 * kDay, 12 * kMinute)).trusted, kT + 11 * kMinute);

    // A leap the mark followed is taken back at a later start in the same boot.
    clock_now(at(kT + 365 * kDay, 13 * kMinute));
    EXPECT_EQ(clock_now(at(kT + 365 * kDay + 10 * kMinute, 23 * kMinute)).trusted, kT + 365 * kDay + 10 * kMinute);
    EXPECT_EQ(clock_now(at(kT + 30 * kMinute, 30 * kMinute)).stamp, kT + 30 * kMinute);

    // A damaged mark is no mark: nothing is trusted until the clock held.
    testing::write_text(mark, "{\"wall\":");
    EXPECT_EQ(clock_now(at(kT + 13 * kMinute, 13 * kMinute)).trusted, std::nullopt);
}

// Whatever stands in the mark's place, a start neither hangs nor reads it, and the mark is made
// again, so that what is old expires once the clock has held.
TEST(TrustedClock, AnOddMarkIsSetAsideAndMadeAgain) {
    const struct {
        const char* what;
        void (*make)(const std::filesystem::path&);
    } odd[] = {
        {"a FIFO", [](const std::filesystem::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
        {"a link to /dev/zero", [](const std::filesystem::path& p) { std::filesystem::create_symlink("/dev/zero", p); }},
        {"a folder", [](const std::filesystem::path& p) { std::filesystem::create_directories(p); }},
    };
    for (const auto& c : odd) {
        SCOPED_TRACE(c.what);
        testing::TempHome home;
        const auto mark = home.data_dir() / "clock-mark";
        std::filesystem::create_directories(home.data_dir());
        c.make(mark);
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(clock_now(at(kT, kMinute)).trusted, std::nullopt);
        const std::string said = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(said.rfind("caldrow: " + mark.string() + " isn't a file Caldrow can read: ", 0), 0u) << said;
        EXPECT_EQ(testing::corrupt_copies(mark).size(), 1u);
        EXPECT_EQ(clock_now(at(kT + 10 * kMinute, 11 * kMinute)).trusted, kT + 10 * kMinute);
        EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(mark)));
    }
}

TEST(TrustedClock, TheSystemReadingNamesTheBootAndItsUptime) {
    const ClockReading first = read_clock();
    const ClockReading second = read_clock();
    EXPECT_FALSE(first.boot.empty());
    EXPECT_EQ(first.boot, second.boot);
    EXPECT_GT(first.uptime, 0);
    EXPECT_LE(first.uptime, second.uptime);
}

}  // namespace
}  // namespace caldrow
