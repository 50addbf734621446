/*
 * Checks that ordinary files and folders may be opened, while files with an execute bit and
 * .desktop files in either letter case are refused.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "platform/opener.h"
#include "support/temp_home.h"

namespace caldrow {
namespace {
namespace fs = std::filesystem;

TEST(Opener, NeverOpensExecutablesOrLaunchers) {
    testing::TempDir dir;
    const auto file = [&](const char* name, mode_t mode) {
        const fs::path path = dir.path() / name;
        std::ofstream(path) << "x";
        // A file made by ofstream gets no execute bit, so the mode has to be set afterwards.
        chmod(path.c_str(), mode);
        return path;
    };
    EXPECT_TRUE(check_openable(file("notes.txt", 0644)));
    EXPECT_TRUE(check_openable(dir.path()));
    EXPECT_FALSE(check_openable(file("tool", 0755)));
    EXPECT_FALSE(check_openable(file("owner-only", 0700)));
    EXPECT_FALSE(check_openable(file("app.desktop", 0644)));
    EXPECT_FALSE(check_openable(file("App.DESKTOP", 0644)));
    auto missing = check_openable(dir.path() / "absent");
    ASSERT_FALSE(missing);
    // A missing path answers the system's error rather than a refusal.
    EXPECT_EQ(missing.error().message, "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace caldrow
