#include "core/data_folder_lock.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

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

// Waits up to 10 s for `done`.
template <class Done>
bool eventually(Done done) {
    for (int i = 0; i < 1000; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

TEST(DataFolderLock, ASecondOwnerOfTheFolderIsRefusedUntilTheFirstLetsGo) {
    TempDir dir;
    const fs::path data = dir.path() / "Library" / "Caldrow";
    auto first = lock_data_folder(data);  // makes the folder
    ASSERT_TRUE(first) << first.error().message;
    EXPECT_EQ(fs::status(data).permissions() & fs::perms::all, fs::perms::owner_all);

    auto second = lock_data_folder(data);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().os_error, EWOULDBLOCK);
    EXPECT_EQ(other_process_takes(data), 1);

    first->release();
    EXPECT_EQ(other_process_takes(data), 0);
    EXPECT_TRUE(lock_data_folder(data));
}

// Whatever happens to the folder's files, the owner keeps it: its own lock on the folder holds
// alone, and it locks the new lock file or folder again.
TEST(DataFolderLock, HoldsWhateverHappensToTheFolderAndItsFile) {
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> happen;
        bool folder_lock_alone_holds;  // a second start is refused even before the owner looks again
    };
    const std::vector<Case> cases = {
        {"lock file deleted", [](const fs::path& data) { fs::remove(data / kDataFolderLockName); }, true},
        {"lock file replaced",
         [](const fs::path& data) {
             std::ofstream(data / "other") << "x";
             fs::rename(data / "other", data / kDataFolderLockName);
         },
         true},
        {"folder deleted", [](const fs::path& data) { fs::remove_all(data); }, false},
        {"folder moved away", [](const fs::path& data) { fs::rename(data, data.string() + ".old"); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const fs::path data = dir.path() / "Caldrow";
        auto held = lock_data_folder(data);
        ASSERT_TRUE(held) << held.error().message;
        c.happen(data);
        EXPECT_FALSE(holds_data_folder(*held, data));
        if (c.folder_lock_alone_holds) {
            auto second = lock_data_folder(data);
            ASSERT_FALSE(second);
            EXPECT_EQ(second.error().os_error, EWOULDBLOCK);
        }
        auto kept = retake_data_folder(*held, data);
        ASSERT_TRUE(kept) << kept.error().message;
        EXPECT_TRUE(holds_data_folder(*held, data));
        EXPECT_EQ(other_process_takes(data), 1);
        auto second = lock_data_folder(data);
        ASSERT_FALSE(second);
        EXPECT_EQ(second.error().os_error, EWOULDBLOCK);
        EXPECT_TRUE(retake_data_folder(*held, data));  // nothing to do while it holds
    }
}

TEST(DataFolderLock, AFolderAnotherTookFirstIsLost) {
    TempDir dir;
    const fs::path data = dir.path() / "Caldrow";
    auto first = lock_data_folder(data);
    ASSERT_TRUE(first);
    fs::remove_all(data);
    auto second = lock_data_folder(data);  // a start that came between
    ASSERT_TRUE(second) << second.error().message;
    auto kept = retake_data_folder(*first, data);
    ASSERT_FALSE(kept);
    EXPECT_EQ(kept.error().os_error, EWOULDBLOCK);
    EXPECT_NE(kept.error().message.find(data.string()), std::string::npos) << kept.error().message;
}

TEST(DataFolderLock, TheWatchLocksAFolderDeletedUnderItAgainAtOnce) {
    TempDir dir;
    const fs::path data = dir.path() / "Caldrow";
    auto held = lock_data_folder(data);
    ASSERT_TRUE(held);
    std::atomic<bool> lost = false;
    DataFolderWatch watch(*held, data, [&lost](const Error&) { lost = true; });
    fs::remove_all(data);
    // Well before the watch's own look every few seconds.
    const auto deleted = std::chrono::steady_clock::now();
    // The watch locks the new folder before it makes the lock file in it; a second process tried
    // earlier would take the folder first, which is the other test's case.
    EXPECT_TRUE(eventually([&] { return fs::exists(data / kDataFolderLockName); }));
    EXPECT_LT(std::chrono::steady_clock::now() - deleted, std::chrono::seconds(3));
    EXPECT_EQ(other_process_takes(data), 1);
    EXPECT_FALSE(lock_data_folder(data));
    EXPECT_FALSE(lost);
}

// A data folder reached through a link that now leads elsewhere sends the old folder's watch no
// event; the watch's own look finds it, and finds the new folder taken.
TEST(DataFolderLock, TheWatchSaysWhenAnotherTookTheNewFolderFirst) {
    TempDir dir;
    fs::create_directory(dir.path() / "a");
    fs::create_directory(dir.path() / "b");
    const fs::path data = dir.path() / "Caldrow";
    fs::create_directory_symlink(dir.path() / "a", data);
    auto held = lock_data_folder(data);
    ASSERT_TRUE(held);
    std::atomic<bool> lost = false;
    DataFolderWatch watch(*held, data, [&lost](const Error& error) {
        EXPECT_EQ(error.os_error, EWOULDBLOCK);
        lost = true;
    });
    auto other = lock_data_folder(dir.path() / "b");
    ASSERT_TRUE(other);
    fs::remove(data);
    fs::create_directory_symlink(dir.path() / "b", data);
    EXPECT_TRUE(eventually([&] { return lost.load(); }));
}

// A link in place of the lock file would let two starts lock two files: refused, and so is
// anything else that isn't a file (a FIFO would hang the open), each with its path.
TEST(DataFolderLock, ALockFileThatIsNoFileIsRefusedWithItsPath) {
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> plant;
        int error;
        const char* says;
    };
    const std::vector<Case> cases = {
        {"a link to a file",
         [](const fs::path& lock) {
             std::ofstream(lock.parent_path() / "elsewhere") << "";
             fs::create_symlink(lock.parent_path() / "elsewhere", lock);
         },
         ELOOP, "is a symbolic link"},
        {"a link to nothing", [](const fs::path& lock) { fs::create_symlink("/nonexistent/caldrow.lock", lock); }, ELOOP,
         "is a symbolic link"},
        {"a folder", [](const fs::path& lock) { fs::create_directory(lock); }, EEXIST, "is not a file"},
        {"a FIFO", [](const fs::path& lock) { ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0); }, EEXIST, "is not a file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const fs::path lock_file = dir.path() / kDataFolderLockName;
        c.plant(lock_file);
        auto lock = lock_data_folder(dir.path());
        ASSERT_FALSE(lock);
        EXPECT_EQ(lock.error().os_error, c.error);
        EXPECT_NE(lock.error().message.find(lock_file.string() + " " + c.says), std::string::npos)
            << lock.error().message;
        // The refused start let the folder go again.
        fs::remove(lock_file);
        EXPECT_TRUE(lock_data_folder(dir.path()));
    }
}

TEST(DataFolderLock, ChildrenDontKeepTheFolderLocked) {
    TempDir dir;
    auto lock = lock_data_folder(dir.path());
    ASSERT_TRUE(lock);
    const pid_t child = spawn({"sleep", "30"});  // started while the lock is held
    lock->release();
    EXPECT_EQ(other_process_takes(dir.path()), 0);
    EXPECT_TRUE(lock_data_folder(dir.path()));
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
    EXPECT_NE(lock.error().message.find(dir.path().string()), std::string::npos) << lock.error().message;
}

}  // namespace
}  // namespace caldrow
