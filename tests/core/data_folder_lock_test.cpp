#include "core/data_folder_lock.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/temp_home.h"

extern char** environ;

namespace caldrow {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

pid_t spawn(std::vector<std::string> argv) {
    std::vector<char*> args;
    for (auto& arg : argv) args.push_back(arg.data());
    args.push_back(nullptr);
    pid_t pid = 0;
    EXPECT_EQ(posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ), 0);
    return pid;
}

int wait_exit(pid_t pid) {
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// What another process finds: flock(1) exits 0 when it could take the lock, 1 when it is held.
int other_process_takes(const fs::path& data_dir) {
    return wait_exit(spawn({"flock", "--nonblock", "--conflict-exit-code", "1",
                            (data_dir / kDataFolderLockName).string(), "true"}));
}

TEST(DataFolderLock, ASecondOwnerOfTheFolderIsRefusedUntilTheFirstLetsGo) {
    TempDir dir;
    const fs::path data = dir.path() / "Library" / "Caldrow";
    auto first = lock_data_folder(data);  // makes the folder
    ASSERT_TRUE(first) << first.error().message;

    auto second = lock_data_folder(data);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().os_error, EWOULDBLOCK);
    EXPECT_EQ(other_process_takes(data), 1);

    first->fd.reset();
    EXPECT_EQ(other_process_takes(data), 0);
    EXPECT_TRUE(lock_data_folder(data));
}

TEST(DataFolderLock, ChildrenDontKeepTheFolderLocked) {
    TempDir dir;
    auto lock = lock_data_folder(dir.path());
    ASSERT_TRUE(lock);
    const pid_t child = spawn({"sleep", "30"});  // started while the lock is held
    lock->fd.reset();
    EXPECT_EQ(other_process_takes(dir.path()), 0);
    ::kill(child, SIGKILL);
    wait_exit(child);
}

TEST(DataFolderLock, AFolderThatCantBeMadeIsASystemError) {
    TempDir dir;
    std::ofstream(dir.path() / "file") << "x";
    auto lock = lock_data_folder(dir.path() / "file" / "data");
    ASSERT_FALSE(lock);
    EXPECT_NE(lock.error().os_error, 0);
    EXPECT_NE(lock.error().os_error, EWOULDBLOCK);
}

}  // namespace
}  // namespace caldrow
