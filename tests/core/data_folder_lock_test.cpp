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
#include <mutex>
#include <optional>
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

// The lock file is the owner's business: made again in the held folder when it goes, while the
// folder's own lock keeps a second start out meanwhile.
TEST(DataFolderLock, ALockFileThatWentIsMadeAgainInTheHeldFolder) {
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> happen;
    };
    const std::vector<Case> cases = {
        {"lock file deleted", [](const fs::path& data) { fs::remove(data / kDataFolderLockName); }},
        {"lock file replaced",
         [](const fs::path& data) {
             std::ofstream(data / "other") << "x";
             fs::rename(data / "other", data / kDataFolderLockName);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const fs::path data = dir.path() / "Caldrow";
        auto held = lock_data_folder(data);
        ASSERT_TRUE(held) << held.error().message;
        c.happen(data);
        EXPECT_FALSE(holds_data_folder(*held, data));
        auto second = lock_data_folder(data);
        ASSERT_FALSE(second);
        EXPECT_EQ(second.error().os_error, EWOULDBLOCK);
        auto kept = keep_lock_file(*held, data);
        ASSERT_TRUE(kept) << kept.error().message;
        EXPECT_TRUE(holds_data_folder(*held, data));
        EXPECT_EQ(other_process_takes(data), 1);
        EXPECT_TRUE(keep_lock_file(*held, data));  // nothing to do while it holds
    }
}

// A folder moved away or deleted under its owner: nothing is made at its path, and a second start
// is still kept out there (by the lock on the folder that holds it), until the folder is back.
TEST(DataFolderLock, AFolderAwayIsNotMadeAgainAndStillKeepsASecondStartOut) {
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> happen;
        bool comes_back;
    };
    const std::vector<Case> cases = {
        {"moved away", [](const fs::path& data) { fs::rename(data, data.string() + ".bak"); }, true},
        {"deleted", [](const fs::path& data) { fs::remove_all(data); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const fs::path data = dir.path() / "Caldrow";
        auto held = lock_data_folder(data);
        ASSERT_TRUE(held) << held.error().message;
        std::ofstream(data / "workspaces.json") << "{}";
        c.happen(data);
        EXPECT_FALSE(holds_data_folder(*held, data));
        auto kept = keep_lock_file(*held, data);
        ASSERT_FALSE(kept);
        EXPECT_EQ(kept.error().os_error, ENOENT);
        auto second = lock_data_folder(data);
        ASSERT_FALSE(second);
        EXPECT_EQ(second.error().os_error, EWOULDBLOCK);
        EXPECT_FALSE(fs::exists(data));
        if (c.comes_back) {
            EXPECT_EQ(held_folder_now(*held), fs::path(data.string() + ".bak"));
            fs::rename(data.string() + ".bak", data);
            EXPECT_TRUE(holds_data_folder(*held, data));
            EXPECT_TRUE(fs::exists(data / "workspaces.json"));
        } else {
            EXPECT_EQ(held_folder_now(*held), std::nullopt);
        }
    }
}

// What the watch reports, in order, as a test thread waits for it.
struct Reports {
    std::mutex mutex;
    std::vector<DataFolderChange> seen;
    std::function<void(const DataFolderChange&)> sink() {
        return [this](const DataFolderChange& change) {
            const std::lock_guard hold(mutex);
            seen.push_back(change);
        };
    }
    std::vector<DataFolderState> states() {
        const std::lock_guard hold(mutex);
        std::vector<DataFolderState> out;
        for (const auto& c : seen) out.push_back(c.state);
        return out;
    }
    std::optional<DataFolderChange> last() {
        const std::lock_guard hold(mutex);
        if (seen.empty()) return std::nullopt;
        return seen.back();
    }
};

// Looks that never come within a test's time: what the watch finds then, inotify told it.
constexpr DataFolderLooks kNoLooks{std::chrono::hours(1), std::chrono::hours(1)};

// `mv Caldrow Caldrow.bak; mv Caldrow.bak Caldrow`, as a backup step does it, at once.
TEST(DataFolderLock, TheWatchSeesAFolderMovedAwayAndBackAndUsesItAsItIs) {
    TempDir dir;
    const fs::path data = dir.path() / "Caldrow";
    const fs::path bak = dir.path() / "Caldrow.bak";
    auto held = lock_data_folder(data);
    ASSERT_TRUE(held);
    std::ofstream(data / "workspaces.json") << "{}";
    Reports reports;
    DataFolderWatch watch(*held, data, reports.sink(), kNoLooks);
    fs::rename(data, bak);
    ASSERT_TRUE(eventually([&] { return reports.states().size() == 1; }));
    EXPECT_EQ(reports.last()->state, DataFolderState::away);
    EXPECT_EQ(reports.last()->now_at, bak);
    EXPECT_FALSE(fs::exists(data));  // not made again under the user's feet
    fs::rename(bak, data);
    ASSERT_TRUE(eventually([&] { return reports.states().size() == 2; }));
    EXPECT_EQ(reports.states(), (std::vector{DataFolderState::away, DataFolderState::held}));
    EXPECT_EQ(fs::directory_entry(data / "workspaces.json").exists(), true);
    EXPECT_FALSE(fs::exists(data / "Caldrow.bak"));
    EXPECT_TRUE(holds_data_folder(*held, data));
    EXPECT_EQ(other_process_takes(data), 1);
}

TEST(DataFolderLock, TheWatchSeesAFolderDeletedAndMakesNothing) {
    TempDir dir;
    const fs::path data = dir.path() / "Caldrow";
    auto held = lock_data_folder(data);
    ASSERT_TRUE(held);
    Reports reports;
    DataFolderWatch watch(*held, data, reports.sink(), kNoLooks);
    fs::remove_all(data);
    ASSERT_TRUE(eventually([&] { return reports.last().has_value(); }));
    EXPECT_EQ(reports.last()->state, DataFolderState::away);
    EXPECT_EQ(reports.last()->now_at, std::nullopt);
    EXPECT_FALSE(fs::exists(data));
    EXPECT_FALSE(lock_data_folder(data));
    EXPECT_FALSE(fs::exists(data));
}

// The folder holding the data folder moved away: seen at once, by its own watch.
TEST(DataFolderLock, TheWatchSeesTheParentMovedAtOnce) {
    TempDir dir;
    const fs::path data = dir.path() / "Application Support" / "Caldrow";
    auto held = lock_data_folder(data);
    ASSERT_TRUE(held);
    Reports reports;
    DataFolderWatch watch(*held, data, reports.sink(), kNoLooks);
    fs::rename(dir.path() / "Application Support", dir.path() / "Moved");
    ASSERT_TRUE(eventually([&] { return reports.last().has_value(); }));
    EXPECT_EQ(reports.last()->state, DataFolderState::away);
    EXPECT_EQ(reports.last()->now_at, dir.path() / "Moved" / "Caldrow");
}

// `rm -r` of the folder goes through: the watch doesn't make the lock file again as soon as it
// goes, where it would leave the folder not empty.
TEST(DataFolderLock, TheWatchLetsTheFolderBeRemovedWhole) {
    TempDir dir;
    const fs::path data = dir.path() / "Caldrow";
    auto held = lock_data_folder(data);
    ASSERT_TRUE(held);
    fs::create_directories(data / "workspaces" / "w1" / "home");
    Reports reports;
    DataFolderWatch watch(*held, data, reports.sink(), kNoLooks);
    fs::remove(data / kDataFolderLockName);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // what the watch does on the event
    std::error_code ec;
    fs::remove_all(data, ec);
    EXPECT_FALSE(ec) << ec.message();
    EXPECT_TRUE(eventually([&] { return reports.last().has_value(); }));
    EXPECT_FALSE(fs::exists(data));
}

// The lock file deleted by hand is made again by the watch's next look, and nothing is reported.
TEST(DataFolderLock, TheWatchMakesADeletedLockFileAgain) {
    TempDir dir;
    const fs::path data = dir.path() / "Caldrow";
    auto held = lock_data_folder(data);
    ASSERT_TRUE(held);
    Reports reports;
    DataFolderWatch watch(*held, data, reports.sink(), {std::chrono::milliseconds(50), std::chrono::milliseconds(50)});
    fs::remove(data / kDataFolderLockName);
    EXPECT_TRUE(eventually([&] { return fs::exists(data / kDataFolderLockName); }));
    EXPECT_TRUE(eventually([&] { return holds_data_folder(*held, data); }));
    EXPECT_EQ(other_process_takes(data), 1);
    EXPECT_TRUE(reports.states().empty());
}

// A folder further up moved away ("Library") sends the watches no event (nor does anything
// without inotify); the watch's own look finds the folder away, and once another process made and
// locked a new folder at the path, lost.
TEST(DataFolderLock, TheWatchsLookFindsAMovedFolderAboveAndAnotherOnTheNewFolder) {
    TempDir dir;
    const fs::path data = dir.path() / "Library" / "Application Support" / "Caldrow";
    auto held = lock_data_folder(data);
    ASSERT_TRUE(held);
    Reports reports;
    DataFolderWatch watch(*held, data, reports.sink(), {std::chrono::milliseconds(50), std::chrono::milliseconds(50)});
    fs::rename(dir.path() / "Library", dir.path() / "Library.moved");
    ASSERT_TRUE(eventually([&] { return reports.last().has_value(); }));
    EXPECT_EQ(reports.last()->state, DataFolderState::away);
    EXPECT_EQ(reports.last()->now_at, dir.path() / "Library.moved" / "Application Support" / "Caldrow");
    auto other = lock_data_folder(data);  // a second start, in the re-made path
    ASSERT_TRUE(other) << other.error().message;
    ASSERT_TRUE(eventually([&] { return reports.states().size() == 2; }));
    EXPECT_EQ(reports.states(), (std::vector{DataFolderState::away, DataFolderState::lost}));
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
        const fs::path data = dir.path() / "Caldrow";
        fs::create_directory(data);
        const fs::path lock_file = data / kDataFolderLockName;
        c.plant(lock_file);
        auto lock = lock_data_folder(data);
        ASSERT_FALSE(lock);
        EXPECT_EQ(lock.error().os_error, c.error);
        EXPECT_NE(lock.error().message.find(lock_file.string() + " " + c.says), std::string::npos)
            << lock.error().message;
        // The refused start let the folder go again.
        fs::remove(lock_file);
        EXPECT_TRUE(lock_data_folder(data));
    }
}

TEST(DataFolderLock, ChildrenDontKeepTheFolderLocked) {
    TempDir dir;
    const fs::path data = dir.path() / "Caldrow";
    auto lock = lock_data_folder(data);
    ASSERT_TRUE(lock);
    const pid_t child = spawn({"sleep", "30"});  // started while the lock is held
    lock->release();
    EXPECT_EQ(other_process_takes(data), 0);
    EXPECT_TRUE(lock_data_folder(data));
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
