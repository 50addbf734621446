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

// Whether a second start on `data` is refused, the folder being another's.
bool refused_as_taken(const fs::path& data) {
    auto second = lock_data_folder(data);
    return !second && second.error().os_error == EWOULDBLOCK;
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

// Whatever happens to the folder, a second start is kept out: by the folder's own lock while only
// its lock file went, which the owner makes again in the held folder; by the lock on the folder
// holding it while the folder itself is moved away or deleted, and nothing is made at its path.
TEST(DataFolderLock, WhateverHappensToTheFolderASecondStartIsKeptOutAndNothingIsMadeAtItsPath) {
    enum class After { lock_file_made_again, moved_back, gone };
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> happen;
        After after;
    };
    const std::vector<Case> cases = {
        {"lock file deleted", [](const fs::path& data) { fs::remove(data / kDataFolderLockName); },
         After::lock_file_made_again},
        {"lock file replaced",
         [](const fs::path& data) {
             std::ofstream(data / "other") << "x";
             fs::rename(data / "other", data / kDataFolderLockName);
         },
         After::lock_file_made_again},
        {"moved away", [](const fs::path& data) { fs::rename(data, data.string() + ".bak"); }, After::moved_back},
        {"deleted", [](const fs::path& data) { fs::remove_all(data); }, After::gone},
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
        EXPECT_TRUE(refused_as_taken(data));
        auto kept = keep_lock_file(*held, data);
        if (c.after == After::lock_file_made_again) {
            ASSERT_TRUE(kept) << kept.error().message;
            EXPECT_TRUE(holds_data_folder(*held, data));
            EXPECT_EQ(other_process_takes(data), 1);
            EXPECT_TRUE(keep_lock_file(*held, data));  // nothing to do while it holds
            continue;
        }
        ASSERT_FALSE(kept);
        EXPECT_EQ(kept.error().os_error, ENOENT);
        EXPECT_FALSE(fs::exists(data));
        if (c.after == After::moved_back) {
            EXPECT_EQ(held_folder_now(*held), fs::path(data.string() + ".bak"));
            fs::rename(data.string() + ".bak", data);
            EXPECT_TRUE(holds_data_folder(*held, data));
            EXPECT_TRUE(fs::exists(data / "workspaces.json"));
        } else {
            EXPECT_EQ(held_folder_now(*held), std::nullopt);
        }
    }
}

// Looks that never come within a test's time: what the watch finds then, inotify told it.
constexpr DataFolderLooks kNoLooks{std::chrono::hours(1), std::chrono::hours(1)};
constexpr DataFolderLooks kQuickLooks{std::chrono::milliseconds(50), std::chrono::milliseconds(50)};

// A locked data folder at `below` in a fresh folder, watched, and what its watch reported.
class Watched {
public:
    explicit Watched(const fs::path& below = "Caldrow", DataFolderLooks looks = kNoLooks)
        : data(dir.path() / below), held(take(data)), watch(held, data, [this](const DataFolderChange& change) {
              const std::lock_guard hold(mutex_);
              seen_.push_back(change);
          }, looks) {}

    std::vector<DataFolderState> states() {
        const std::lock_guard hold(mutex_);
        std::vector<DataFolderState> out;
        for (const auto& c : seen_) out.push_back(c.state);
        return out;
    }
    std::optional<DataFolderChange> last() {
        const std::lock_guard hold(mutex_);
        if (seen_.empty()) return std::nullopt;
        return seen_.back();
    }
    // Waits for the `n`th report.
    bool reported(std::size_t n) {
        return eventually([&] { return states().size() >= n; });
    }

    TempDir dir;
    const fs::path data;
    DataFolderLock held;

private:
    static DataFolderLock take(const fs::path& data) {
        auto lock = lock_data_folder(data);
        EXPECT_TRUE(lock) << lock.error().message;
        return lock ? std::move(*lock) : DataFolderLock{};
    }
    std::mutex mutex_;
    std::vector<DataFolderChange> seen_;

public:
    DataFolderWatch watch;  // last: it reports into the members above
};

// `mv Caldrow Caldrow.bak; mv Caldrow.bak Caldrow`, as a backup step does it.
TEST(DataFolderLock, TheWatchSeesAFolderMovedAwayAndBackAndUsesItAsItIs) {
    Watched w;
    const fs::path bak = w.dir.path() / "Caldrow.bak";
    std::ofstream(w.data / "workspaces.json") << "{}";
    fs::rename(w.data, bak);
    ASSERT_TRUE(w.reported(1));
    EXPECT_EQ(w.last()->state, DataFolderState::away);
    EXPECT_EQ(w.last()->now_at, bak);
    EXPECT_FALSE(fs::exists(w.data));  // not made again under the user's feet
    fs::rename(bak, w.data);
    ASSERT_TRUE(w.reported(2));
    EXPECT_EQ(w.states(), (std::vector{DataFolderState::away, DataFolderState::held}));
    EXPECT_TRUE(fs::exists(w.data / "workspaces.json"));
    EXPECT_FALSE(fs::exists(w.data / "Caldrow.bak"));
    EXPECT_TRUE(holds_data_folder(w.held, w.data));
    EXPECT_EQ(other_process_takes(w.data), 1);
}

// Moved or deleted, the folder's own watch may hear nothing (a folder held open is deleted only
// once its last descriptor closes); the watch of the folder holding it does, at once.
TEST(DataFolderLock, TheWatchSeesTheFolderOrItsParentGoAtOnceAndMakesNothing) {
    struct Case {
        const char* what;
        fs::path below;
        std::function<void(const Watched&)> happen;
        std::optional<fs::path> now_at;  // below the test's folder
    };
    const std::vector<Case> cases = {
        {"deleted", "Caldrow", [](const Watched& w) { fs::remove_all(w.data); }, std::nullopt},
        {"parent moved", "Application Support/Caldrow",
         [](const Watched& w) { fs::rename(w.dir.path() / "Application Support", w.dir.path() / "Moved"); },
         "Moved/Caldrow"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Watched w(c.below);
        c.happen(w);
        ASSERT_TRUE(w.reported(1));
        EXPECT_EQ(w.last()->state, DataFolderState::away);
        EXPECT_EQ(w.last()->now_at, c.now_at ? std::optional(w.dir.path() / *c.now_at) : std::nullopt);
        EXPECT_FALSE(fs::exists(w.data));
    }
}

// `rm -r` of the folder goes through: the watch doesn't make the lock file again as soon as it
// goes, where it would leave the folder not empty.
TEST(DataFolderLock, TheWatchLetsTheFolderBeRemovedWhole) {
    Watched w;
    fs::create_directories(w.data / "workspaces" / "w1" / "home");
    fs::remove(w.data / kDataFolderLockName);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // what the watch does on the event
    std::error_code ec;
    fs::remove_all(w.data, ec);
    EXPECT_FALSE(ec) << ec.message();
    EXPECT_TRUE(w.reported(1));
    EXPECT_FALSE(fs::exists(w.data));
}

// The lock file deleted by hand is made again by the watch's next look, and nothing is reported.
TEST(DataFolderLock, TheWatchMakesADeletedLockFileAgain) {
    Watched w("Caldrow", kQuickLooks);
    fs::remove(w.data / kDataFolderLockName);
    EXPECT_TRUE(eventually([&] { return fs::exists(w.data / kDataFolderLockName); }));
    EXPECT_TRUE(eventually([&] { return holds_data_folder(w.held, w.data); }));
    EXPECT_EQ(other_process_takes(w.data), 1);
    EXPECT_TRUE(w.states().empty());
}

// A folder further up moved away ("Library") sends the watches no event (nor does anything
// without inotify); the watch's own look finds the folder away, and once another process made and
// locked a new folder at the path, lost.
TEST(DataFolderLock, TheWatchsLookFindsAMovedFolderAboveAndAnotherOnTheNewFolder) {
    Watched w("Library/Application Support/Caldrow", kQuickLooks);
    fs::rename(w.dir.path() / "Library", w.dir.path() / "Library.moved");
    ASSERT_TRUE(w.reported(1));
    EXPECT_EQ(w.last()->state, DataFolderState::away);
    EXPECT_EQ(w.last()->now_at, w.dir.path() / "Library.moved" / "Application Support" / "Caldrow");
    auto other = lock_data_folder(w.data);  // a second start, in the path made again
    ASSERT_TRUE(other) << other.error().message;
    ASSERT_TRUE(w.reported(2));
    EXPECT_EQ(w.states(), (std::vector{DataFolderState::away, DataFolderState::lost}));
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
