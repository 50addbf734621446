/*
 * Checks where the program's data folder lies: under HOME when that is set, else under the home in
 * the user database, else at a relative path. HOME belongs to the whole process, so each test
 * changes it through a guard or in a child process.
 */
#include "core/data_dir.h"

#include <cstdlib>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/temp_home.h"

namespace caldrow {
namespace {

namespace fs = std::filesystem;

// Restores HOME at the end of a test that changes it.
struct SavedHome {
    // Empty means that HOME was unset, which is not the same as HOME set to an empty string; the
    // destructor restores either state.
    std::optional<std::string> value;
    SavedHome() {
        if (const char* home = std::getenv("HOME")) value = home;
    }
    ~SavedHome() {
        if (value) setenv("HOME", value->c_str(), 1);
        else unsetenv("HOME");
    }
};

fs::path passwd_home() {
    const passwd* entry = getpwuid(getuid());
    // getpwuid returns null for a user id without an entry.
    return entry && entry->pw_dir ? fs::path(entry->pw_dir) : fs::path();
}

TEST(DataDir, FollowsHome) {
    testing::TempHome home;
    EXPECT_EQ(home_dir(), home.path());
    EXPECT_EQ(app_data_dir(), home.path() / "Library" / "Application Support" / "Caldrow");
    EXPECT_EQ(app_data_dir(), home.data_dir());
    EXPECT_FALSE(fs::exists(app_data_dir()));  // naming the folder creates nothing
}

TEST(DataDir, EmptyOrUnsetHomeFallsBackToTheUserDatabase) {
    SavedHome saved;
    const fs::path expected = passwd_home();
    ASSERT_FALSE(expected.empty()) << "the test user needs a home folder in the user database";
    for (bool empty : {true, false}) {
        if (empty) setenv("HOME", "", 1);
        else unsetenv("HOME");
        EXPECT_EQ(home_dir(), expected);
        EXPECT_EQ(app_data_dir(), expected / "Library" / "Application Support" / "Caldrow");
    }
}

TEST(DataDir, WithoutAnyHomeItIsTheRelativeFolder) {
    // A user id without an entry in the user database, taken in a child so this process keeps
    // its own identity.
    if (geteuid() != 0) GTEST_SKIP() << "needs root to take a user id without a database entry";
    // Counts up from 61000 to the first id that has no entry.
    uid_t unknown = 61'000;
    while (getpwuid(unknown)) ++unknown;
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit, so it doesn't run the test program's exit handlers or flush
    // output buffers copied from the parent. Its code is the verdict: 0 right, 1 wrong folder, 2
    // no change of user.
    if (child == 0) {
        unsetenv("HOME");
        if (setuid(unknown) != 0) _exit(2);
        const bool ok = home_dir().empty() && app_data_dir() == fs::path("./Caldrow");
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace caldrow
