/*
 * Checks that saves go into the data folder that was locked at start, and that they are refused
 * with a sentence for the user once that folder is away from its path or lost. A test locks a
 * temporary folder, hands the lock's descriptor to guard_data_folder_writes, and then calls the
 * writers, which find the guard by themselves. Guard and state are shared by the whole process, so
 * the lock comes first, the guard second, and the guard is stopped before the lock goes. Tests
 * move folders with plain renames and set the state by hand where a watch would report it.
 */
#include "core/data_folder_writes.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "claude_chat/transcript_commands.h"
#include "claude_shared/managed_file.h"
#include "claude_shared/saved_accounts.h"
#include "core/atomic_write.h"
#include "core/data_dir.h"
#include "core/data_file.h"
#include "core/data_folder_lock.h"
#include "core/record_file.h"
#include "core/trusted_clock.h"
#include "git/worktree_notes.h"
#include "support/temp_home.h"
#include "task_sync/prefs.h"
#include "workspace/store.h"

namespace caldrow {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::TempHome;

// A file that can't be opened reads as an empty string, so comparing with non-empty text also
// fails when the file is missing.
std::string text_of(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

// A locked data folder whose writes are guarded, as a start makes it.
struct GuardedFolder {
    // Member order matters at the end: the destructor's body stops the guard, then the lock is
    // destroyed, and the temporary folder goes last. The guard therefore never outlives the
    // descriptor it was given.
    TempDir dir;
    // Two levels below the temporary folder, so that a test can move the parent and still have a
    // place beside it.
    fs::path data = dir.path() / "Application Support" / "Caldrow";
    DataFolderLock lock;
    GuardedFolder() {
        auto held = lock_data_folder(data);
        // ASSERT_TRUE would need to return from the function, which gtest can't do in a
        // constructor, so a failed lock is only recorded here.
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
    // The write doesn't get its folder for free: "scrollback" is new, so it is made through the
    // guard first.
    ASSERT_TRUE(create_parent_folders(log));
    ASSERT_TRUE(write_file_atomic(log, "lines", 0600));
    EXPECT_EQ(text_of(log), "lines");
    auto target = data_folder_write_target(log);
    ASSERT_TRUE(target);
    // A real directory descriptor plus a relative path means the write starts from the held folder
    // itself. An absolute path would be looked up again from the root and could end in another
    // folder of the same name.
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
             // Afterwards a folder does exist at the path, so asking whether the path exists isn't
             // enough: the refusal has to come from its not being the held one.
             fs::rename(f.data.parent_path(), f.dir.path() / "Moved");
             fs::create_directories(f.data);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        GuardedFolder f;
        c.happen(f);
        // One file sits directly in the folder, the other in a subfolder not made yet, so both the
        // write and the making of folders are tried.
        for (const fs::path& file : {f.data / "snippets.json", f.data / "scrollback" / "t1.log"}) {
            auto made = create_parent_folders(file);
            ASSERT_FALSE(made);
            auto written = write_data_file(file, "{}");
            ASSERT_FALSE(written);
            EXPECT_EQ(written.error().message,
                      "Caldrow's data folder " + f.data.string() +
                          " was moved or deleted while Caldrow ran, so nothing is saved until it's back there");
        }
        // In the last case the path exists, so these two checks show that the new folder stayed
        // empty of our files.
        EXPECT_FALSE(fs::exists(f.data / "snippets.json"));
        EXPECT_FALSE(fs::exists(f.data / "scrollback"));
        // Outside the data folder, writes go on.
        EXPECT_TRUE(write_file_atomic(f.dir.path() / "elsewhere.json", "{}", 0600));
    }
}

// Two things must agree before a write goes through: the folder is at its path, and the state says
// held. The renames and the state changes are stepped separately to show that neither is enough
// alone.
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
    // The folder went back to its path instead of into a remade one, where it would show up under
    // its temporary name.
    EXPECT_FALSE(fs::exists(f.data / "Caldrow.bak"));
}

// What another process is given to write by path: the held folder wherever it went, never a new
// folder at its path, and nothing once the program that held it has been replaced.
TEST(DataFolderWrites, ALastingPathFollowsTheFolderAndNamesNothingAfterTheProgram) {
    GuardedFolder f;
    const fs::path engine = data_folder_lasting_path(f.data / "webview" / "data");
    ASSERT_NE(engine, f.data / "webview" / "data");
    // Made through the lasting path, so "webview/data" appears in the held folder.
    fs::create_directories(engine);
    const fs::path moved = f.dir.path() / "Moved";
    fs::rename(f.data.parent_path(), moved);
    // A decoy at the old path: anything that still went by name would land here.
    fs::create_directories(f.data);
    // The unnamed stream is closed at the end of this statement, so the text is on disk before the
    // next line reads it.
    std::ofstream(engine / "origin") << "page";
    EXPECT_EQ(text_of(moved / "Caldrow" / "webview" / "data" / "origin"), "page");
    EXPECT_FALSE(fs::exists(f.data / "webview"));
    // Outside the folder there is nothing to follow.
    EXPECT_EQ(data_folder_lasting_path(f.dir.path() / "elsewhere"), f.dir.path() / "elsewhere");

    end_data_folder_lasting_paths();
    // With an error code the failed call returns false; without one it would throw and end the
    // test.
    std::error_code ec;
    EXPECT_FALSE(fs::create_directories(engine / "later", ec));
    EXPECT_FALSE(fs::exists(moved / "Caldrow" / "webview" / "data" / "later"));
    // The stand-in outlives the exec, so that no file of the next program takes the number.
    const int fd = std::stoi(engine.parent_path().parent_path().filename().string());
    // A closed descriptor fails this check too: fcntl then returns -1, which has the FD_CLOEXEC
    // bit set.
    EXPECT_EQ(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
}

TEST(DataFolderWrites, ALostFolderStaysLostAndEveryStoreSaysSo) {
    GuardedFolder f;
    set_data_folder_state(DataFolderState::lost);
    // Lost is final: the later held is ignored, because another process may be writing there by
    // now.
    set_data_folder_state(DataFolderState::held);
    EXPECT_EQ(data_folder_state(), DataFolderState::lost);
    // The caller's own sentence comes first, then a colon and the guard's reason.
    auto saved = write_record_file(f.data / "snippets.json", "The snippet wasn't saved", false, "{}");
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().message, "The snippet wasn't saved: another Caldrow took over the data folder " +
                                         f.data.string() + ", so this one saves nothing more");
    EXPECT_FALSE(fs::exists(f.data / "snippets.json"));
}

// The writers that make a folder before they write, through their own entry points: with the
// data folder moved away, none of them makes its path again (the next `mv` back would bury the
// user's folder inside the new one) and those that answer say why; with it back, each one saves.
TEST(DataFolderWrites, NoWriterMakesTheFolderAgainWhileItIsAway) {
    // The writers below work out their paths themselves, so the home is replaced instead of
    // handing them a folder.
    TempHome home;
    const fs::path data = app_data_dir();
    auto held = lock_data_folder(data);
    ASSERT_TRUE(held) << held.error().message;
    guard_data_folder_writes(held->folder.get(), data);
    const std::string session = "0b6c1a5e-8f2a-4c7e-9d3b-2a1f4e5c6d7e";
    const fs::path projects = home.path() / ".claude" / "projects" / "-home-u-app";
    const WorkspaceStore store;

    struct Case {
        const char* what;
        std::function<std::optional<Result<void>>()> call;  // none: the writer answers nothing
        fs::path saved;                                     // what the call leaves when it saves
    };
    const std::vector<Case> cases = {
        {"the chat trash",
         [&]() -> std::optional<Result<void>> {
             // The writers succeed with different types. Only the error matters here, so a success
             // is reduced to an empty result and all cases share one signature.
             auto deleted = delete_chats(store, std::nullopt, {session}, ClockNow{0, 1});
             if (!deleted) return std::unexpected(deleted.error());
             return Result<void>{};
         },
         data / "chat-trash" / session / "transcript.jsonl"},
        {"a saved account's folder",
         [] { return std::optional<Result<void>>(create_account_folder("a1b2c3d4e5f6")); },
         account_folder("a1b2c3d4e5f6")},
        {"a store of notes (a worktree in making)",
         []() -> std::optional<Result<void>> {
             auto note = note_worktree_making({"/repo", "/repo-wt", "topic", "abc", true});
             if (!note) return std::unexpected(note.error());
             return Result<void>{};
         },
         data / kWorktreeNotesFolder},
        {"task-sync preferences",
         [] {
             save_task_sync_state(Prefs{});
             return std::optional<Result<void>>();
         },
         data / "task-sync.json"},
        {"a workspace home's managed file",
         [] {
             write_managed_file(workspace_home_dir("w1") / ".bashrc", "# managed by Caldrow\n");
             return std::optional<Result<void>>();
         },
         data / "workspaces" / "w1" / "home" / ".bashrc"},
    };

    // The chat to delete lies outside the data folder and has to exist before the first round, or
    // the refusal could be about a missing chat.
    fs::create_directories(projects);
    std::ofstream(projects / (session + ".jsonl")) << "{}\n";
    fs::rename(data, data.string() + ".bak");
    const std::string refusal = data_folder_refusal(DataFolderState::away, data).message;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto answer = c.call();
        if (answer) {
            // Writers may put their own sentence in front, so only the end is compared with the
            // shared refusal.
            ASSERT_FALSE(*answer);
            EXPECT_TRUE(answer->error().message.ends_with(refusal)) << answer->error().message;
        }
        EXPECT_FALSE(fs::exists(data));
    }
    // The refused deletion left the transcript in place, and the second round needs it there to
    // move it to the trash.
    EXPECT_TRUE(fs::exists(projects / (session + ".jsonl")));

    fs::rename(data.string() + ".bak", data);
    // The same calls run again, now expected to save. A writer that remembered its earlier refusal
    // would fail here.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto answer = c.call();
        if (answer) {
            EXPECT_TRUE(*answer) << answer->error().message;
        }
        EXPECT_TRUE(fs::exists(c.saved));
    }
    EXPECT_FALSE(fs::exists(data / "Caldrow.bak"));
    stop_guarding_data_folder_writes();
}

// The notice is built from its arguments alone, so the paths needn't exist. With the state away, a
// known new place means moved and none means deleted; held gives the all-clear.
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
