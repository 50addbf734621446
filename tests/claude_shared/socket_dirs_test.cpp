/*
 * Checks the folders in which a workspace's tmux and screen sockets lie: where they are made, who
 * may enter them and when they are removed. Each test points XDG_RUNTIME_DIR or TMPDIR at
 * temporary folders, asks workspace_socket_dirs for the pair and looks at the result on disk. The
 * same id must lead to the same folders each time, since a later start has to find running
 * sessions again. A folder that is open to others or replaced by a link must give an error and not
 * be used.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "claude_shared/socket_dirs.h"
#include "support/env_guard.h"
#include "support/temp_home.h"

namespace caldrow {
namespace {

namespace fs = std::filesystem;
using testing::EnvGuard;
using testing::TempDir;

constexpr const char* kId = "7f3c2a9e-1b4d-4c8e-9a6f-2d5e8b1c0a47";

// lstat looks at the entry itself, so a link would show its own mode and not that of its target.
// The mask keeps the set-id and sticky bits, so a stray one would fail the comparison with 0700.
unsigned mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

// The longest socket path tmux makes in its folder.
std::string tmux_socket(const SocketDirs& dirs) {
    return (dirs.tmux / ("tmux-" + std::to_string(::getuid())) / "default").string();
}

class SocketDirsTest : public ::testing::Test {
protected:
    SocketDirsTest() {
        // Both base folders are made private first, so that a refusal in a test comes from what
        // that test changed and not from the folder above.
        fs::permissions(runtime.path(), fs::perms::owner_all, fs::perm_options::replace);
        fs::permissions(tmp.path(), fs::perms::owner_all, fs::perm_options::replace);
        setenv("TMPDIR", tmp.path().c_str(), 1);
    }
    TempDir runtime;
    TempDir tmp;
    EnvGuard guard{{"XDG_RUNTIME_DIR", "TMPDIR"}};
};

TEST_F(SocketDirsTest, EachWorkspaceHasShortPrivateFoldersThatStayTheSame) {
    for (const bool with_runtime : {true, false}) {
        SCOPED_TRACE(with_runtime ? "in XDG_RUNTIME_DIR" : "in a private temporary folder");
        if (with_runtime) setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
        else unsetenv("XDG_RUNTIME_DIR");
        // Without a runtime folder, one of this user's by a name of its own: the next start of the
        // program finds the sessions there again.
        const fs::path root = with_runtime ? runtime.path() / "caldrow-sockets"
                                           : tmp.path() / ("caldrow-sockets-" + std::to_string(::getuid()));

        auto dirs = workspace_socket_dirs(kId);
        ASSERT_TRUE(dirs) << dirs.error().message;
        EXPECT_EQ(dirs->tmux.parent_path(), dirs->screen.parent_path());
        const fs::path own = dirs->tmux.parent_path();
        // The folder name has 12 characters although the id has 36, which leaves room in the
        // socket path checked below.
        EXPECT_EQ(own.filename().string().size(), 12u);
        EXPECT_EQ(own.parent_path(), root);
        EXPECT_EQ(mode_of(root), 0700u);
        for (const auto& dir : {own, dirs->tmux, dirs->screen}) {
            EXPECT_TRUE(fs::is_directory(dir)) << dir;
            EXPECT_EQ(mode_of(dir), 0700u) << dir;
        }
        // On Linux a Unix socket address holds 108 bytes for the path, one of them for the closing
        // NUL, so 107 is the longest usable path.
        EXPECT_LE(tmux_socket(*dirs).size(), 107u) << tmux_socket(*dirs);

        // The same folders at the next call; another workspace has its own.
        auto again = workspace_socket_dirs(kId);
        ASSERT_TRUE(again);
        EXPECT_EQ(again->tmux, dirs->tmux);
        EXPECT_EQ(again->screen, dirs->screen);
        auto other = workspace_socket_dirs("another-workspace");
        ASSERT_TRUE(other);
        EXPECT_NE(other->tmux.parent_path(), own);
    }
}

TEST_F(SocketDirsTest, ADeletedWorkspacesFoldersGoUnlessAMultiplexerStillListensThere) {
    setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
    auto dirs = workspace_socket_dirs(kId);
    ASSERT_TRUE(dirs);
    const fs::path own = dirs->tmux.parent_path();
    remove_workspace_socket_dirs(kId);
    EXPECT_FALSE(fs::exists(own));

    // A tmux server still running keeps its socket, and the folders above it.
    dirs = workspace_socket_dirs(kId);
    ASSERT_TRUE(dirs);
    const fs::path socket = tmux_socket(*dirs);
    // An ordinary file takes the place of the socket. It is enough to keep the tmux folder and
    // those above it, while the empty screen folder still goes.
    fs::create_directory(socket.parent_path());
    { std::ofstream{socket}; }
    remove_workspace_socket_dirs(kId);
    EXPECT_TRUE(fs::exists(socket));
    EXPECT_FALSE(fs::exists(dirs->screen));
}

TEST_F(SocketDirsTest, AFolderOthersCanEnterOrALinkIsRefused) {
    setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
    auto dirs = workspace_socket_dirs(kId);
    ASSERT_TRUE(dirs);
    const fs::path own = dirs->tmux.parent_path();

    // The mode becomes 0750 on the inner folder only. The folder above it is still private, so
    // this shows that the inner ones are checked as well.
    fs::permissions(dirs->screen, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec,
                    fs::perm_options::replace);
    auto refused = workspace_socket_dirs(kId);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().message.starts_with(dirs->screen.string() + " can be entered by other users"))
        << refused.error().message;

    fs::remove_all(own);
    TempDir elsewhere;
    // The link leads to an existing folder, so a check that followed it would find a directory and
    // carry on.
    fs::create_symlink(elsewhere.path(), own);
    refused = workspace_socket_dirs(kId);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().message.starts_with(own.string() + " is a symbolic link")) << refused.error().message;
    EXPECT_TRUE(fs::is_empty(elsewhere.path())) << "nothing is made through the link";

    // The stand-in in the temporary folder, planted by someone else.
    unsetenv("XDG_RUNTIME_DIR");
    const fs::path stable = tmp.path() / ("caldrow-sockets-" + std::to_string(::getuid()));
    // Here the link stands at the root folder, one level higher than before, and it must be
    // refused before anything is made below it.
    fs::create_directory_symlink(elsewhere.path(), stable);
    refused = workspace_socket_dirs(kId);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().message.starts_with(stable.string() + " is a symbolic link")) << refused.error().message;
    EXPECT_TRUE(fs::is_empty(elsewhere.path()));
}

}  // namespace
}  // namespace caldrow
