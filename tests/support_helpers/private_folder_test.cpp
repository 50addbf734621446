/*
 * Checks where the folder for private files is made and when it is refused. The runtime folder is
 * used if it is an absolute path that other users can't enter; otherwise a folder named after the
 * user id is used under TMPDIR. The fixture points TMPDIR at a temporary folder, so each test can
 * plant things at that fallback name and see what private_folder makes of them.
 */
#include "support/private_folder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "support/env_guard.h"
#include "support/temp_home.h"

namespace caldrow {
namespace {

namespace fs = std::filesystem;
using testing::EnvGuard;
using testing::TempDir;

class PrivateFolderTest : public ::testing::Test {
protected:
    PrivateFolderTest() {
        // Starts with a runtime folder of mode 0700, whatever the umask, because one that others
        // can enter is passed over.
        fs::permissions(runtime.path(), fs::perms::owner_all, fs::perm_options::replace);
        setenv("TMPDIR", tmp.path().c_str(), 1);
    }
    // The expected fallback path: the name passed to private_folder, a dash and the user id, such
    // as caldrow-test-0 for root.
    fs::path stable() const { return tmp.path() / ("caldrow-test-" + std::to_string(::getuid())); }
    TempDir runtime;
    TempDir tmp;
    // Members are built before the constructor body runs, so the guard is in place before TMPDIR
    // changes. It is also destroyed before the two folders above it.
    EnvGuard guard{{"XDG_RUNTIME_DIR", "TMPDIR"}};
};

TEST_F(PrivateFolderTest, InTheRuntimeFolderElseOneOfThisUsersTheSameAtEveryStart) {
    setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
    EXPECT_EQ(private_folder("caldrow-test"), runtime.path() / "caldrow-test");

    // A relative path counts as no runtime folder at all and leads to the same fallback.
    for (const char* runtime_value : {"", "relative/path"}) {
        SCOPED_TRACE(runtime_value);
        if (*runtime_value) setenv("XDG_RUNTIME_DIR", runtime_value, 1);
        else unsetenv("XDG_RUNTIME_DIR");
        auto dir = private_folder("caldrow-test");
        ASSERT_TRUE(dir) << dir.error().message;
        // A name of its own, not a fresh random one: the next start finds it again.
        EXPECT_EQ(*dir, stable());
        struct stat info{};
        // lstat doesn't follow links, so a link to a folder would fail the next check.
        ASSERT_EQ(::lstat(dir->c_str(), &info), 0);
        EXPECT_TRUE(S_ISDIR(info.st_mode));
        // The mask keeps the permission, set-id and sticky bits and drops the file type.
        EXPECT_EQ(info.st_mode & 07777, 0700u);
        // The second call finds the folder the first one made and accepts it.
        EXPECT_EQ(private_folder("caldrow-test"), stable());
    }

    // A runtime folder others can enter isn't used.
    fs::permissions(runtime.path(), fs::perms::owner_all | fs::perms::others_exec, fs::perm_options::replace);
    // Mode 0701 is enough to rule the runtime folder out. That leads to the fallback, not to an
    // error; only a bad folder at the fallback name is refused.
    setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
    EXPECT_EQ(private_folder("caldrow-test"), stable());
}

// Anybody can make a folder of that name first: what isn't this user's alone is refused, with a
// sentence naming it, and nothing is made through a link.
TEST_F(PrivateFolderTest, ANameSomeoneElseHoldsIsRefusedWithASentence) {
    unsetenv("XDG_RUNTIME_DIR");
    TempDir elsewhere;
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> plant;
        const char* says;
    };
    const std::vector<Case> cases = {
        {"a link to a folder", [&](const fs::path& at) { fs::create_directory_symlink(elsewhere.path(), at); },
         "is a symbolic link"},
        {"a link to nothing", [](const fs::path& at) { fs::create_symlink("/nonexistent", at); }, "is a symbolic link"},
        {"another user's folder",
         [](const fs::path& at) {
             fs::create_directory(at);
             // The mode is the right one, so the owner is the only reason left to refuse it.
             fs::permissions(at, fs::perms::owner_all, fs::perm_options::replace);
             ASSERT_EQ(::chown(at.c_str(), ::getuid() + 1, ::getgid()), 0);  // the tests run as root
         },
         "belongs to another user"},
        {"a folder others can enter",
         [](const fs::path& at) {
             fs::create_directory(at);
             // Set separately because the umask would take bits away from the mode of a newly
             // created folder.
             fs::permissions(at, fs::perms::owner_all | fs::perms::group_all | fs::perms::others_all,
                             fs::perm_options::replace);
         },
         "can be entered by other users"},
        {"a file", [](const fs::path& at) { std::ofstream(at) << "x"; }, "is not a folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Frees the name for the next case. For a link this removes the link itself, not the
        // folder it points to.
        fs::remove_all(stable());
        c.plant(stable());
        auto dir = private_folder("caldrow-test");
        ASSERT_FALSE(dir);
        EXPECT_EQ(dir.error().message,
                  stable().string() + " " + c.says +
                      ", so Caldrow won't keep its private files there. Remove it, or set XDG_RUNTIME_DIR to a "
                      "folder of yours only.");
        EXPECT_TRUE(fs::is_empty(elsewhere.path()));
    }
}

}  // namespace
}  // namespace caldrow
