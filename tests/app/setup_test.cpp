#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <fstream>

#include "crash_reports/client.h"
#include "app/setup.h"
#include "core/atomic_write.h"
#include "support/test_files.h"
#include "support/temp_home.h"

namespace caldrow {
namespace {
namespace fs = std::filesystem;
using testing::TempDir;
using testing::file_mode;

void make(const fs::path& path, mode_t mode, bool folder = false) {
    if (folder) fs::create_directories(path);
    else std::ofstream(path) << "x";
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
}

TEST(Setup, MakePrivateClearsGroupAndOtherBitsOnly) {
    TempDir dir;
    struct Case {
        mode_t before, after;
    };
    const Case cases[] = {{0644, 0600}, {0755, 0700}, {04755, 04700}, {0600, 0600}, {02777, 02700}};
    for (const auto& c : cases) {
        const fs::path file = dir.path() / std::to_string(c.before);
        make(file, c.before);
        make_private(file);
        EXPECT_EQ(file_mode(file), c.after) << std::oct << c.before;
    }
}

TEST(Setup, DataFolderPassCoversItsFilesScrollbackAndWorkspaceHomes) {
    TempDir dir;
    const fs::path data = dir.path() / "Caldrow";
    make(data, 0755, true);
    make(data / "workspaces.json", 0644);
    make(data / "scrollback", 0755, true);
    make(data / "scrollback" / "s1.log", 0644);
    make(data / "workspaces" / "w1" / "home", 0755, true);
    make(data / "workspaces", 0755, true);
    make(data / "workspaces" / "w1", 0755, true);
    make(data / "workspaces" / "w1" / "home" / ".zshrc", 0644);
    make(data / "workspaces" / "w1" / "home" / "deep", 0755, true);
    make(data / "other", 0755, true);
    make(data / "other" / "file", 0644);
    // Links are neither followed nor changed, and neither is their target.
    make(dir.path() / "outside", 0644);
    fs::create_symlink(dir.path() / "outside", data / "link");
    fs::create_symlink(dir.path() / "outside", data / "scrollback" / "link.log");

    make_data_folder_private(data);

    EXPECT_EQ(file_mode(data), 0700u);
    EXPECT_EQ(file_mode(data / "workspaces.json"), 0600u);
    EXPECT_EQ(file_mode(data / "scrollback"), 0700u);
    EXPECT_EQ(file_mode(data / "scrollback" / "s1.log"), 0600u);
    EXPECT_EQ(file_mode(data / "workspaces"), 0700u);
    EXPECT_EQ(file_mode(data / "workspaces" / "w1"), 0700u);
    EXPECT_EQ(file_mode(data / "workspaces" / "w1" / "home"), 0700u);
    // Inside a home only the folder itself is changed.
    EXPECT_EQ(file_mode(data / "workspaces" / "w1" / "home" / ".zshrc"), 0644u);
    EXPECT_EQ(file_mode(data / "workspaces" / "w1" / "home" / "deep"), 0755u);
    // Other folders are not entered (only the data folder's own files are).
    EXPECT_EQ(file_mode(data / "other"), 0755u);
    EXPECT_EQ(file_mode(data / "other" / "file"), 0644u);
    EXPECT_EQ(file_mode(dir.path() / "outside"), 0644u);
}

TEST(Setup, MissingDataFolderChangesNothing) {
    TempDir dir;
    make_data_folder_private(dir.path() / "absent");
    EXPECT_FALSE(fs::exists(dir.path() / "absent"));
}

TEST(CrashReportMarker, PresentWhenTheEntryExistsFollowingLinks) {
    TempDir dir;
    EXPECT_FALSE(crash_report_marker_present(dir.path()));
    fs::create_symlink(dir.path() / "nowhere", dir.path() / "crash-reports");
    EXPECT_FALSE(crash_report_marker_present(dir.path()));  // a dangling link counts as absent
    fs::remove(dir.path() / "crash-reports");
    fs::create_directory(dir.path() / "crash-reports");
    EXPECT_TRUE(crash_report_marker_present(dir.path()));  // even a folder counts
}

// What a process killed mid-write left: the atomic writer's temporary files, once older than a
// minute, wherever the program writes in the data folder.
TEST(Setup, TheStartSweepRemovesStaleTemporaryFilesAndNothingElse) {
    TempDir dir;
    const fs::path data = dir.path() / "Caldrow";
    const auto two_minutes_ago = fs::file_time_type::clock::now() - std::chrono::minutes(2);
    auto temp = [&](const fs::path& folder, const std::string& target, bool old) {
        fs::create_directories(folder);
        const fs::path file = folder / atomic_temp_name(target, 4242, 7, 0x18c1a2b3c4d5e6f7);
        std::ofstream(file) << "half a file";
        if (old) fs::last_write_time(file, two_minutes_ago);
        return file;
    };
    const fs::path stale[] = {
        temp(data, "workspaces.json", true),
        temp(data / "scrollback", "ses-1.log", true),
        temp(data / "trash" / "w1", "entry.json", true),
        temp(data / "workspaces" / "w1" / "home" / ".claude", "settings.json", true),
    };
    const fs::path kept[] = {
        temp(data, "hosts.json", false),                          // a write may still be under way
        temp(data / "webview" / "a" / "b", "x", true),            // the engine's folder
        temp(data / "workspaces" / "w1" / "home" / ".claude" / "projects", "p.json", true),  // too deep
    };
    const fs::path look_alike = data / ".notes.cdw-1-2-zz.tmp";
    std::ofstream(look_alike) << "mine";
    fs::last_write_time(look_alike, two_minutes_ago);
    std::ofstream(data / "workspaces.json") << "{}";

    sweep_data_folder(data, 0);
    for (const auto& file : stale) EXPECT_FALSE(fs::exists(file)) << file;
    for (const auto& file : kept) EXPECT_TRUE(fs::exists(file)) << file;
    EXPECT_TRUE(fs::exists(look_alike));
    EXPECT_TRUE(fs::exists(data / "workspaces.json"));
}

}  // namespace
}  // namespace caldrow
