/*
 * Checks how a file is renamed out of the way: it gets a ".corrupt-" name with the local time,
 * then a counter from 2 up when that name is taken. A file that isn't there gives the system's own
 * error.
 */
#include "support/move_aside.h"

#include <ctime>

#include <gtest/gtest.h>

#include "support/temp_home.h"
#include "support/test_files.h"

namespace caldrow {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::write_text;

// Gives the local time to the second, such as 20240131-095500, in the format the expected names
// use.
std::string stamp_now() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y%m%d-%H%M%S", &local);
    return buffer;
}

TEST(MoveAside, TakesTheFirstFreeNameAndNeverReplacesOne) {
    testing::TempDir dir;
    const fs::path file = dir.path() / "workspaces.json";
    // The names depend on the current second: start again if it changes under the test.
    for (int attempt = 0; attempt < 5; ++attempt) {
        // Clears what an earlier attempt left, since its files would otherwise still be there to
        // be counted.
        for (const auto& entry : fs::directory_iterator(dir.path())) fs::remove_all(entry.path());
        const std::string stamp = stamp_now();
        const std::string base = file.string() + ".corrupt-" + stamp;

        write_text(file, "first");
        auto first = move_aside(file);
        ASSERT_TRUE(first) << first.error().message;

        write_text(file, "second");
        auto second = move_aside(file);
        ASSERT_TRUE(second);

        fs::create_symlink(dir.path() / "nowhere", base + "-3");  // a dangling link still counts as taken
        write_text(file, "third");
        auto third = move_aside(file);
        ASSERT_TRUE(third);

        // The stamp was the same before and after the three moves, so all of them used it.
        // Otherwise the expected names may be wrong and the attempt is dropped.
        if (stamp_now() != stamp) continue;
        EXPECT_EQ(*first, fs::path(base));
        EXPECT_EQ(*second, fs::path(base + "-2"));
        // With the plain name and -2 used by the earlier moves and -3 held by the link, -4 is the
        // first one free.
        EXPECT_EQ(*third, fs::path(base + "-4"));
        EXPECT_EQ(read_text(base), "first");
        EXPECT_EQ(read_text(base + "-2"), "second");
        EXPECT_EQ(read_text(base + "-4"), "third");
        EXPECT_TRUE(fs::is_symlink(base + "-3"));
        EXPECT_FALSE(fs::exists(file));
        return;
    }
    FAIL() << "the clock kept changing second during the test";
}

TEST(MoveAside, MissingFileAnswersTheSystemError) {
    testing::TempDir dir;
    auto result = move_aside(dir.path() / "absent.json");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace caldrow
