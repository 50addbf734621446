#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "shell/page_crashes.h"

namespace caldrow {
namespace {

using namespace std::chrono_literals;
using Clock = PageCrashes::Clock;

TEST(PageCrashes, LoadsAgainThreeTimesAMinuteThenWaitsUntilALoadFitsAgain) {
    PageCrashes crashes;
    const Clock::time_point start{};
    // A page that crashes as it loads: three loads, then the window waits out the minute of the first.
    EXPECT_EQ(crashes.crashed(start), std::nullopt);
    EXPECT_EQ(crashes.crashed(start + 2s), std::nullopt);
    EXPECT_EQ(crashes.crashed(start + 4s), std::nullopt);
    EXPECT_EQ(crashes.crashed(start + 6s), std::optional<Clock::duration>(54s));
    EXPECT_EQ(crashes.crashed(start + 10s), std::optional<Clock::duration>(50s));
    // The load after the wait is counted: another crash at once waits for the next load to fit.
    crashes.loading(start + 60s);
    EXPECT_EQ(crashes.crashed(start + 61s), std::optional<Clock::duration>(1s));
    // The user's Reload is never refused, and counts like any load.
    crashes.loading(start + 61s);
    EXPECT_EQ(crashes.crashed(start + 63s), std::optional<Clock::duration>(1s));
    EXPECT_EQ(crashes.crashed(start + 64s), std::nullopt);
    EXPECT_EQ(crashes.crashed(start + 65s), std::optional<Clock::duration>(55s));
}

TEST(PageCrashes, CrashesFarApartAreEachLoadedAgain) {
    PageCrashes crashes;
    const Clock::time_point start{};
    for (int i = 0; i < 10; ++i) EXPECT_EQ(crashes.crashed(start + i * 21s), std::nullopt) << i;
}

}  // namespace
}  // namespace caldrow
