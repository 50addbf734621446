/*
 * Checks the housekeeping done on the data folder at start: permissions are narrowed to the owner,
 * and leftovers of interrupted writes and creates are swept away. The tests build small trees in
 * temporary folders, give them modes or ages, run one pass and look at what changed and, just as
 * much, at what didn't. The sweeps judge by name, place and age, and for workspace folders also by
 * what the workspace store and the trash know about an id. Files therefore have to be aged before
 * a sweep runs, or they pass for work still under way.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "crash_reports/client.h"
#include "app/setup.h"
#include "core/atomic_write.h"
#include "support/test_files.h"
#include "support/temp_home.h"
#include "tasks/board_files.h"
#include "workspace/create.h"
#include "workspace/store.h"

namespace caldrow {
namespace {
namespace fs = std::filesystem;
using testing::TempDir;
using testing::file_mode;

// Makes a one-byte file or a folder and sets its mode with chmod, because the umask would take
// bits from a mode given at creation. A folder that exists already just gets the new mode.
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
    // The mask cleared is 077: 04755 becomes 04700 and 02777 becomes 02700, so the set-user-ID and
    // set-group-ID bits stay, and 0600 has nothing to lose.
    const Case cases[] = {{0644, 0600}, {0755, 0700}, {04755, 04700}, {0600, 0600}, {02777, 02700}};
    for (const auto& c : cases) {
        // The mode's decimal value serves as a distinct file name: 0644 gives "420".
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
    // This also creates "workspaces" and "w1", with whatever mode the umask leaves. The next two
    // calls set both to 0755, so that finding 0700 afterwards proves a change.
    make(data / "workspaces" / "w1" / "home", 0755, true);
    make(data / "workspaces", 0755, true);
    make(data / "workspaces" / "w1", 0755, true);
    make(data / "workspaces" / "w1" / "home" / ".zshrc", 0644);
    make(data / "workspaces" / "w1" / "home" / "deep", 0755, true);
    make(data / "other", 0755, true);
    make(data / "other" / "file", 0644);
    // Links are neither followed nor changed, and neither is their target.
    make(dir.path() / "outside", 0644);
    // One link lies at the top and one in "scrollback", two places where regular files are
    // changed. Following either would turn the target's 0644 into 0600, which the last check of
    // this test would show.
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
    // An absent folder is an ordinary case: the call has to return without throwing and without
    // creating it.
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
    // Leaves a file under the name atomic_temp_name builds for `target`, so the sweep meets the
    // real pattern and not a copy of it kept in this test. The time is set after the stream has
    // closed, since writing would renew it.
    auto temp = [&](const fs::path& folder, const std::string& target, bool old) {
        fs::create_directories(folder);
        const fs::path file = folder / atomic_temp_name(target, 4242, 7, 0x18c1a2b3c4d5e6f7);
        std::ofstream(file) << "half a file";
        if (old) fs::last_write_time(file, two_minutes_ago);
        return file;
    };
    // The places the sweep has to reach: the data folder itself, "scrollback", a workspace's trash
    // folder and a folder directly inside a workspace's home.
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
    // Old enough to be swept, so its age can't be what saves it: the name alone has to.
    const fs::path look_alike = data / ".notes.cdw-1-2-zz.tmp";
    std::ofstream(look_alike) << "mine";
    fs::last_write_time(look_alike, two_minutes_ago);
    // The finished file lies beside a stale leftover made for the same target, and must survive
    // its removal.
    std::ofstream(data / "workspaces.json") << "{}";

    WorkspaceStore workspaces(data / "workspaces.json");
    sweep_data_folder(data, workspaces, 0);
    for (const auto& file : stale) EXPECT_FALSE(fs::exists(file)) << file;
    for (const auto& file : kept) EXPECT_TRUE(fs::exists(file)) << file;
    EXPECT_TRUE(fs::exists(look_alike));
    EXPECT_TRUE(fs::exists(data / "workspaces.json"));
}

// The folder a create makes before it saves the record: "home" with its empty agent folders.
void make_create_skeleton(const fs::path& folder, std::size_t subfolders = std::size(kHomeSubfolders)) {
    fs::create_directories(folder / "home");
    // A smaller count plays a create that was killed part of the way: 1 makes just
    // kHomeSubfolders[0]. The count must not exceed the length of that array.
    for (std::size_t i = 0; i < subfolders; ++i) fs::create_directory(folder / "home" / kHomeSubfolders[i]);
}

// Sets every folder's and file's time in `folder` back by `age`, the folder's own last.
void age_tree(const fs::path& folder, std::chrono::seconds age) {
    const auto then = fs::file_time_type::clock::now() - age;
    std::vector<fs::path> all;
    for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
        // Links are left out because last_write_time follows them and would change the time of a
        // target outside the tree.
        if (!it->is_symlink()) all.push_back(it->path());
    }
    // The iterator names a folder before its contents, so going backwards reaches the contents
    // first.
    for (auto it = all.rbegin(); it != all.rend(); ++it) fs::last_write_time(*it, then);
    fs::last_write_time(folder, then);
}

// Creates killed mid-way leave a workspace folder without a record. Only what a create makes
// goes, and only where nothing names its id: a former home with the user's files, an agent's
// transcripts, a deleted workspace's bookkeeping or its trash entry keep it.
TEST(Setup, TheStartSweepRemovesFoldersOfCreatesThatNeverSavedAndNothingElse) {
    TempDir dir;
    const fs::path data = dir.path() / "Caldrow";
    const fs::path workspaces = data / "workspaces";
    WorkspaceStore store(data / "workspaces.json");
    // Four ids are known to the store, each in a different way: by a record, or by the deleted,
    // excluded or unshared bookkeeping. Their folders below are bare skeletons, so nothing but
    // this knowledge keeps them.
    Workspace live;
    live.id = "w-live";
    store.records[live.id] = live;
    store.bookkeeping.deleted["w-deleted"] = 1;
    store.bookkeeping.excluded["w-excluded"] = Excluded{};
    store.bookkeeping.unshared["w-unshared"] = live;
    // Lies outside the data folder as the target of links, so a sweep that followed one would
    // leave a trace here.
    TempDir elsewhere;

    struct Case {
        const char* id;
        std::function<void(const fs::path&)> make;
        bool removed;
    };
    // The first three rows go: a whole skeleton, one with a single subfolder and one without even
    // "home". Each later row has its own reason to stay.
    const std::vector<Case> cases = {
        {"w-killed", [](const fs::path& f) { make_create_skeleton(f); }, true},
        {"w-killed-early", [](const fs::path& f) { make_create_skeleton(f, 1); }, true},
        {"w-no-home", [](const fs::path& f) { fs::create_directories(f); }, true},
        {"w-live", [](const fs::path& f) { make_create_skeleton(f); }, false},
        {"w-deleted", [](const fs::path& f) { make_create_skeleton(f); }, false},
        {"w-excluded", [](const fs::path& f) { make_create_skeleton(f); }, false},
        {"w-unshared", [](const fs::path& f) { make_create_skeleton(f); }, false},
        {"w-trashed",
         [&](const fs::path& f) {
             make_create_skeleton(f);
             // An empty trash folder with the id as its name is enough to keep the workspace's
             // folder. It lies outside the tree aged below, so its age plays no part.
             fs::create_directories(data / "trash" / "w-trashed");
         },
         false},
        {"w-user-files",
         [](const fs::path& f) {
             make_create_skeleton(f);
             // One file inside the home keeps the whole folder, including the empty agent folders
             // that a create did make.
             std::ofstream(f / "home" / ".npmrc") << "//registry/:_authToken=x";
         },
         false},
        {"w-transcripts",
         [](const fs::path& f) {
             make_create_skeleton(f);
             // Even an empty folder counts when it lies deeper than what a create makes.
             fs::create_directories(f / "home" / ".claude" / "projects");
         },
         false},
        {"w-other-folder",
         [](const fs::path& f) {
             fs::create_directories(f / "home");
             fs::create_directories(f / "notes");
         },
         false},
        {"w-linked-home",
         [&](const fs::path& f) {
             fs::create_directories(f);
             // Here "home" is a link and not the folder a create makes, so this doesn't pass for
             // an unfinished create.
             fs::create_directory_symlink(elsewhere.path(), f / "home");
         },
         false},
        {"not an id", [](const fs::path& f) { make_create_skeleton(f); }, false},
    };
    for (const auto& c : cases) c.make(workspaces / c.id);
    // A link named like an id is not followed.
    fs::create_directories(elsewhere.path() / "empty");
    fs::create_directory_symlink(elsewhere.path() / "empty", workspaces / "w-linked");
    // This has to come after the old folders are complete, because adding an entry renews the time
    // of the folder it goes into, and before "w-just-made", which must stay recent.
    age_tree(workspaces, std::chrono::minutes(2));
    // One made a moment ago could be a create under way.
    make_create_skeleton(workspaces / "w-just-made");

    sweep_data_folder(data, store, 0);
    for (const auto& c : cases) EXPECT_EQ(fs::exists(workspaces / c.id), !c.removed) << c.id;
    EXPECT_TRUE(fs::exists(workspaces / "w-just-made" / "home" / ".claude"));
    EXPECT_TRUE(fs::is_symlink(workspaces / "w-linked"));
    EXPECT_TRUE(fs::is_directory(elsewhere.path() / "empty"));
    EXPECT_TRUE(fs::exists(workspaces / "w-user-files" / "home" / ".claude")) << "nothing taken from a kept folder";

    // A store that didn't load whole may have lost the records naming its folders: nothing goes.
    make_create_skeleton(workspaces / "w-killed");
    // Made anew and aged, it meets the same conditions under which the sweep above removed it, so
    // the load issue set next is the one thing that can keep it.
    age_tree(workspaces / "w-killed", std::chrono::minutes(2));
    // An empty LoadIssue will do: that there is one counts, not what it says.
    store.load_issue = LoadIssue{};
    sweep_data_folder(data, store, 0);
    EXPECT_TRUE(fs::exists(workspaces / "w-killed" / "home"));
}

TEST(Setup, TheBoardSweepLooksInEveryWorkspacesBoard) {
    TempDir dir;
    WorkspaceStore store(dir.path() / "workspaces.json");
    std::vector<fs::path> stale;
    for (const char* name : {"one", "two"}) {
        const fs::path project = dir.path() / name;
        fs::create_directories(project / ".caldrow" / "tasks");
        Workspace w;
        w.id = name;
        // A workspace can name its folder in cwd or in localCwd. "one" uses the first and "two"
        // the second, and the boards of both have to be found.
        if (std::string(name) == "one") w.cwd = project.string();
        else w.localCwd = project.string();
        store.records[w.id] = w;
        const fs::path file = project / ".caldrow" / "tasks" / board_temp_name(99, 5);
        std::ofstream(file) << "x";
        fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::hours(1));
        stale.push_back(file);
    }
    // A record can outlive its folder, and the sweep has to get past it without failing.
    Workspace without_folder;
    without_folder.id = "nowhere";
    without_folder.cwd = (dir.path() / "gone").string();
    store.records[without_folder.id] = without_folder;

    sweep_task_boards(store);
    for (const auto& file : stale) EXPECT_FALSE(fs::exists(file)) << file;
    EXPECT_FALSE(fs::exists(dir.path() / "gone")) << "no folder is made";
}

}  // namespace
}  // namespace caldrow
