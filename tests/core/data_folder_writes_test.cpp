#include "core/data_folder_writes.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "core/atomic_write.h"
#include "core/data_file.h"
#include "core/data_folder_lock.h"
#include "core/record_file.h"
#include "support/temp_home.h"

namespace caldrow {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

std::string text_of(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

// A locked data folder whose writes are guarded, as a start makes it.
struct GuardedFolder {
    TempDir dir;
    fs::path data = dir.path() / "Application Support" / "Caldrow";
    DataFolderLock lock;
    GuardedFolder() {
        auto held = lock_data_folder(data);
        EXPECT_TRUE(held) << held.error().message;
        if (held) lock = std::move(*held);
        guard_data_folder_writes(lock.folder.get(), data);
    }
    ~GuardedFolder() { stop_guarding_data_folder_writes(); }
};

TEST(DataFolderWrites, WritesGoIntoTheHeldFolderAndItsNewFolders) {
    GuardedFolder f;
    ASSERT_TRUE(write_data_file(f.data / "snippets.json", "{}"));
    EXPECT_EQ(text_of(f.data / "snippets.json"), "{}");
    const fs::path log = f.data / "scrollback" / "t1.log";
    ASSERT_TRUE(create_parent_folders(log));
    ASSERT_TRUE(write_file_atomic(log, "lines", 0600));
    EXPECT_EQ(text_of(log), "lines");
    auto target = data_folder_write_target(log);
    ASSERT_TRUE(target);
    EXPECT_NE(target->at, AT_FDCWD);
    EXPECT_EQ(target->path, "scrollback/t1.log");
}

// The folder leaves its path: every write into it is refused with one sentence, before the watch
// has said anything (a moved parent, no inotify), and nothing lands at the path, whoever made a
// folder there.
TEST(DataFolderWrites, NothingIsWrittenWhileTheFolderIsNotAtItsPath) {
    struct Case {
        const char* what;
        std::function<void(const GuardedFolder&)> happen;
    };
    const std::vector<Case> cases = {
        {"moved away", [](const GuardedFolder& f) { fs::rename(f.data, f.data.string() + ".bak"); }},
        {"deleted", [](const GuardedFolder& f) { fs::remove_all(f.data); }},
        {"parent moved and a new folder made at the path",
         [](const GuardedFolder& f) {
             fs::rename(f.data.parent_path(), f.dir.path() / "Moved");
             fs::create_directories(f.data);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        GuardedFolder f;
        c.happen(f);
        for (const fs::path& file : {f.data / "snippets.json", f.data / "scrollback" / "t1.log"}) {
            auto made = create_parent_folders(file);
            ASSERT_FALSE(made);
            auto written = write_data_file(file, "{}");
            ASSERT_FALSE(written);
            EXPECT_EQ(written.error().message,
                      "Caldrow's data folder " + f.data.string() +
                          " was moved or deleted while Caldrow ran, so nothing is saved until it's back there");
        }
        EXPECT_FALSE(fs::exists(f.data / "snippets.json"));
        EXPECT_FALSE(fs::exists(f.data / "scrollback"));
        // Outside the data folder, writes go on.
        EXPECT_TRUE(write_file_atomic(f.dir.path() / "elsewhere.json", "{}", 0600));
    }
}

TEST(DataFolderWrites, AFolderBackAtItsPathIsWrittenAsItIs) {
    GuardedFolder f;
    ASSERT_TRUE(write_data_file(f.data / "workspaces.json", "before"));
    fs::rename(f.data, f.data.string() + ".bak");
    set_data_folder_state(DataFolderState::away);
    EXPECT_FALSE(write_data_file(f.data / "workspaces.json", "while away"));
    fs::rename(f.data.string() + ".bak", f.data);
    EXPECT_FALSE(write_data_file(f.data / "workspaces.json", "still away"));  // until the watch says so
    set_data_folder_state(DataFolderState::held);
    ASSERT_TRUE(write_data_file(f.data / "workspaces.json", "after"));
    EXPECT_EQ(text_of(f.data / "workspaces.json"), "after");
    EXPECT_FALSE(fs::exists(f.data / "Caldrow.bak"));
}

TEST(DataFolderWrites, ALostFolderStaysLostAndEveryStoreSaysSo) {
    GuardedFolder f;
    set_data_folder_state(DataFolderState::lost);
    set_data_folder_state(DataFolderState::held);
    EXPECT_EQ(data_folder_state(), DataFolderState::lost);
    auto saved = write_record_file(f.data / "snippets.json", "The snippet wasn't saved", false, "{}");
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().message, "The snippet wasn't saved: another Caldrow took over the data folder " +
                                         f.data.string() + ", so this one saves nothing more");
    EXPECT_FALSE(fs::exists(f.data / "snippets.json"));
}

TEST(DataFolderWrites, TheNoticeSaysWhatHappensNext) {
    const fs::path data = "/home/u/Library/Application Support/Caldrow";
    const auto moved = data_folder_notice(DataFolderState::away, data, fs::path("/home/u/Caldrow.bak"));
    EXPECT_EQ(moved.title, "Your data folder was moved: nothing is saved");
    EXPECT_EQ(moved.body, "It's now at /home/u/Caldrow.bak. Move it back to " + data.string() +
                              ", and Caldrow goes on with it as it is.");
    const auto deleted = data_folder_notice(DataFolderState::away, data, std::nullopt);
    EXPECT_EQ(deleted.title, "Your data folder was deleted: nothing is saved");
    EXPECT_NE(deleted.body.find("Quit Caldrow and start it again"), std::string::npos) << deleted.body;
    EXPECT_EQ(data_folder_notice(DataFolderState::held, data, std::nullopt).title, "Your data folder is back");
}

}  // namespace
}  // namespace caldrow
