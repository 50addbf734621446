/*
 * Follows workspaces through create, duplicate, delete, trash and restore, and through the sweeps
 * that clear up after interrupted work. Most tests call the commands and then compare the reply
 * with the store, the file on disk and the folders. A delete takes the record out, notes the
 * choice in the bookkeeping and, unless it was made everywhere, moves the folder to the trash,
 * from where a restore brings both back. Worktrees are made in real git repositories. When a step
 * fails, such as the save, the folders and worktrees already made or moved have to return to where
 * they were.
 */
#include <fstream>

#include <fmt/core.h>

#include "app/setup.h"
#include "claude_shared/socket_dirs.h"
#include "core/data_dir.h"
#include "core/data_folder_lock.h"
#include "core/data_folder_writes.h"
#include "core/trusted_clock.h"
#include "fixture.h"
#include "git/worktree.h"
#include "session_worktrees/registry.h"
#include "support/clock_mark.h"
#include "support/git_repo.h"
#include "support/mount_namespace.h"
#include "support/timestamp.h"
#include "workspace/create.h"
#include "workspace/teardown.h"
#include "workspace/trash.h"

namespace caldrow {
namespace {

namespace fs = std::filesystem;

class Lifecycle : public WorkspaceFixture {
protected:
    // Repositories and other outside folders go here, apart from the temporary HOME, so worktrees
    // made beside a repository don't land among Caldrow's own files.
    testing::TempDir dir;

    Json create(Json args) {
        auto reply = h.call("workspace_create", args);
        // This reports a failed reply but doesn't stop the test, which goes on with whatever value
        // came back.
        EXPECT_TRUE(reply.ok) << reply.error();
        return reply.value;
    }
    Json del(const std::string& id, bool discard = false, bool everywhere = false) {
        auto reply = h.call("workspace_delete", {{"id", id}, {"discardWorktreeChanges", discard}, {"everywhere", everywhere}});
        EXPECT_TRUE(reply.ok) << reply.error();
        return reply.value;
    }
    // Returns a copy taken under the lock, so a test can go on reading it while later commands
    // change the store.
    Bookkeeping bookkeeping() {
        std::lock_guard lock(store.bookkeeping_lock);
        return store.bookkeeping;
    }
};

TEST_F(Lifecycle, CreateMakesAPrivateHomeAndTakesTheNextPosition) {
    auto first = create({{"name", ""}, {"agent", "claude"}, {"color", "red"}, {"cwd", "/p"}});
    EXPECT_EQ(first["position"], 1);
    EXPECT_EQ(first["name"], "");
    EXPECT_EQ(first["cwd"], "/p");
    const std::string id = first["id"];
    EXPECT_EQ(id.size(), 36u);
    const fs::path home_folder = workspace_home_dir(id);
    EXPECT_EQ(home_folder, home.data_dir() / "workspaces" / id / "home");
    for (const char* sub : kHomeSubfolders) EXPECT_TRUE(fs::is_directory(home_folder / sub)) << sub;
    // The mask leaves just the read, write and execute bits. Both the home and the folder around
    // it must be closed to group and others.
    EXPECT_EQ(fs::status(home_folder).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(fs::status(home_folder.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
    auto stored = find_workspace(store, id);
    EXPECT_EQ(stored->created_at, stored->updatedAt);

    // The next position is the highest one plus one, here 7 + 1 = 8. Counting the records would
    // give 3 and put the new workspace before this one.
    seed(make_workspace("seven", "S", 7, 0));
    EXPECT_EQ(create({{"name", "n"}, {"agent", "a"}, {"color", "c"}})["position"], 8);
    EXPECT_EQ(on_disk().workspaces.size(), 3u);
}

TEST_F(Lifecycle, CreateWithAWorktreeAndItsFailures) {
    testing::GitRepo repo(dir.path() / "repo");
    // The branch is trimmed to "feat", and the worktree is made beside the repository as
    // "repo--feat". Its path also becomes the cwd, in place of the one passed in.
    auto view = create({{"name", "W"}, {"agent", "a"}, {"color", "c"}, {"cwd", "/ignored"},
                        {"worktree", {{"repo", repo.path().string()}, {"branch", " feat "}}}});
    const std::string path = (dir.path() / "repo--feat").string();
    EXPECT_EQ(view["cwd"], path);
    EXPECT_EQ(view["worktree"], Json({{"repo", repo.path().string()}, {"path", path}, {"branch", "feat"}}));
    EXPECT_TRUE(fs::exists(fs::path(path) / "README.md"));

    auto blank = h.call("workspace_create", {{"name", "W"}, {"agent", "a"}, {"color", "c"},
                                             {"worktree", {{"repo", repo.path().string()}, {"branch", "  "}}}});
    EXPECT_EQ(blank.error(), "Branch name is required.");
    auto bad = h.call("workspace_create", {{"name", "W"}, {"agent", "a"}, {"color", "c"},
                                           {"worktree", {{"repo", repo.path().string()}, {"branch", "a..b"}}}});
    EXPECT_TRUE(bad.error().starts_with("invalid branch name \"a..b\": ")) << bad.error();
    EXPECT_EQ(listed_ids().size(), 1u);
    // Just the first create may have left a folder: the two refused for their branch names must
    // not leave a home behind.
    std::size_t homes = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(home.data_dir() / "workspaces")) ++homes;
    EXPECT_EQ(homes, 1u);

    // A save that fails takes the new worktree away again.
    break_writes();
    // The worktree exists by the time the save fails, so the create has to undo it; otherwise a
    // folder that no record names would stay beside the user's repository.
    auto refused = h.call("workspace_create", {{"name", "W"}, {"agent", "a"}, {"color", "c"},
                                               {"worktree", {{"repo", repo.path().string()}, {"branch", "other"}}}});
    EXPECT_FALSE(refused.ok);
    EXPECT_FALSE(fs::exists(dir.path() / "repo--other"));
}

TEST_F(Lifecycle, ACreateOnAReadOnlyDataFolderSaysWhereAndWhatToDo) {
    fs::create_directories(home.data_dir());
    const Workspace record = make_workspace("ro-1", "W");
    // The message, the number of records and the folder's existence come back as one text. The
    // expected ending "|0|false" says that no record was kept and no folder made.
    auto answer = testing::in_read_only_folder(home.data_dir(), [&] {
        auto added = add_workspace(store, record);
        std::lock_guard lock(store.records_lock);
        return fmt::format("{}|{}|{}", added ? "added" : added.error().message, store.records.size(),
                           fs::exists(workspace_dir("ro-1")));
    });
    // Not every system lets a test set up its own mounts, and without them there is nothing to
    // check.
    if (!answer) GTEST_SKIP() << "no mount namespace here";
    // The first folder that couldn't be made, by its path.
    const std::string first_folder = (home.data_dir() / "workspaces").string();
    EXPECT_EQ(*answer, "The workspace wasn't created: the disk holding " + first_folder +
                           " is read-only — make it writable and try again|0|false");
}

// The data folder moved away while Caldrow runs, and a new one made at its path (another
// Caldrow's, by now): a create, a delete and a restore make, move or remove nothing there.
TEST_F(Lifecycle, NothingIsMadeMovedOrRemovedAtThePathOfADataFolderAway) {
    auto lock = lock_data_folder(home.data_dir());
    ASSERT_TRUE(lock) << lock.error().message;
    // The guard uses the folder that the lock holds open, so the lock has to live until the
    // guarding stops at the end of the test.
    guard_data_folder_writes(lock->folder.get(), home.data_dir());
    // Made while the folder is still in its place, so the delete and the restore below are given
    // an id that really exists.
    const std::string id = create({{"name", "Kept"}, {"agent", "a"}, {"color", "c"}})["id"];
    const fs::path away = home.data_dir().string() + ".bak";
    fs::rename(home.data_dir(), away);
    // The path is valid again but leads to another folder. A check that only asked whether the
    // path exists would let the writes through.
    fs::create_directories(home.data_dir());

    auto made = h.call("workspace_create", {{"name", "New"}, {"agent", "a"}, {"color", "c"}});
    EXPECT_FALSE(made.ok);
    EXPECT_NE(made.error().find("was moved or deleted while Caldrow ran"), std::string::npos) << made.error();
    auto deleted = h.call("workspace_delete", {{"id", id}, {"discardWorktreeChanges", false}, {"everywhere", false}});
    EXPECT_FALSE(deleted.ok);
    auto restored = h.call("workspace_restore", {{"id", id}});
    EXPECT_FALSE(restored.ok);
    // Empty means that no temporary file or half-made folder was left either, while the
    // workspace's home is still whole in the folder that was moved away.
    EXPECT_TRUE(fs::is_empty(home.data_dir()));
    EXPECT_TRUE(fs::is_directory(away / "workspaces" / id / "home"));
    stop_guarding_data_folder_writes();
}

// An ending of " copy" or " copy N" is taken off to find the base name, then the first free name
// of "base copy", "base copy 2" and so on is chosen.
TEST(CopyName, FindsTheBaseAndAFreeCounter) {
    struct Case {
        std::string name;
        std::vector<std::string> taken;
        std::string expect;
    };
    // "Api copy 7" goes back to "Api copy", as that is free. "copy7" and "-3" are no counters, so
    // the whole name is the base, while "+4" is read as one. 99999999999 doesn't fit 32 bits and
    // stays part of the name. Taken names are compared trimmed and without regard to case, so "
    // API COPY " blocks "Api copy".
    const Case cases[] = {
        {"Api", {"Api"}, "Api copy"},
        {"Api copy", {"Api", "Api copy"}, "Api copy 2"},
        {"Api copy 7", {"Api copy 7"}, "Api copy"},
        {"Api copy7", {}, "Api copy7 copy"},
        {"Api copy -3", {}, "Api copy -3 copy"},
        {"Api copy +4", {}, "Api copy"},
        {"  Api  ", {"  API COPY "}, "Api copy 2"},
        {"Api copy 99999999999", {}, "Api copy 99999999999 copy"},
    };
    for (const auto& c : cases) EXPECT_EQ(copy_name(c.name, c.taken), c.expect) << c.name;
}

TEST_F(Lifecycle, DuplicateCopiesSharedFieldsOnly) {
    Workspace source = make_workspace("src", "Api");
    source.cwd = "/shared";
    // The local folder wins over the shared one. The copy gets it trimmed as its cwd, "/mine", and
    // has no local folder of its own.
    source.localCwd = " /mine ";
    source.envVars = {{"K", "v"}};
    source.teamBoard = "tb";
    source.syncShared = true;
    // This must not be carried over: two records would name one worktree, and deleting either
    // workspace could remove the folder the other still uses.
    source.worktree = WorktreeInfo{"/r", "/p", "b"};
    source.worktreeCopy = std::vector<std::string>{".env"};
    seed(source);
    auto reply = h.call("workspace_duplicate", {{"id", "src"}});
    ASSERT_TRUE(reply.ok) << reply.error();
    EXPECT_EQ(reply.value["name"], "Api copy");
    auto copy = *find_workspace(store, reply.value["id"].get<std::string>());
    EXPECT_EQ(copy.cwd, "/mine");
    EXPECT_FALSE(copy.localCwd);
    EXPECT_FALSE(copy.worktree);
    EXPECT_FALSE(copy.teamBoard);
    EXPECT_FALSE(copy.syncShared);
    EXPECT_EQ(copy.envVars, source.envVars);
    EXPECT_EQ(copy.worktreeCopy, source.worktreeCopy);
    // The source has position 1, the default of make_workspace, so the copy comes right after it.
    EXPECT_EQ(copy.position, 2);
    EXPECT_TRUE(fs::is_directory(workspace_home_dir(copy.id) / ".claude"));
}

TEST_F(Lifecycle, DeleteRecordsTheChoiceAndTrashes) {
    Workspace local = make_workspace("local", "Local");
    local.envVars = {{"K", "v"}};
    local.localCwd = "/mine";
    seed(local);
    Workspace here = make_workspace("here", "Here");
    here.syncShared = true;
    seed(here);
    Workspace everywhere = make_workspace("every", "Every");
    everywhere.syncShared = true;
    seed(everywhere);
    // seed() writes records only, so the folders that the deletes are to move or remove are made
    // by hand.
    for (const char* id : {"local", "here", "every"}) fs::create_directories(workspace_home_dir(id) / ".claude");

    // Asked for before the delete, so that the path is known when the check below looks for the
    // folder.
    const auto sockets = workspace_socket_dirs("local");
    ASSERT_TRUE(sockets);

    // Not shared: "everywhere" has no effect.
    EXPECT_EQ(del("local", false, true), Json({{"worktreeKept", nullptr}, {"worktreeError", nullptr}, {"trashed", true}}));
    // The bookkeeping's copy of an unshared workspace loses the environment variables and the
    // local folder and gets a time. The full record is kept in the trash alone.
    auto unshared = bookkeeping().unshared.at("local");
    EXPECT_TRUE(unshared.envVars.empty());
    EXPECT_FALSE(unshared.localCwd);
    EXPECT_TRUE(unshared.updatedAt);
    EXPECT_FALSE(fs::exists(workspace_dir("local")));
    EXPECT_FALSE(fs::exists(sockets->tmux.parent_path()));
    EXPECT_TRUE(fs::is_directory(trash_entry_dir("local") / "data" / "home" / ".claude"));
    EXPECT_EQ(fs::status(trash_dir()).permissions() & fs::perms::all, fs::perms::owner_all);
    auto entry = read_trash_entry(trash_entry_dir("local"));
    ASSERT_TRUE(entry);
    EXPECT_FALSE(entry->removedHere);
    EXPECT_EQ(entry->workspace.envVars, local.envVars);  // the trash keeps the record as it was

    // Shared but removed only here: the id goes into excluded with its name, and the trash entry
    // remembers this in removedHere.
    EXPECT_EQ(del("here")["trashed"], true);
    EXPECT_EQ(bookkeeping().excluded.at("here").name, "Here");
    EXPECT_TRUE(read_trash_entry(trash_entry_dir("here"))->removedHere);

    // Deleted everywhere, the workspace gets no trash entry. Its folder is gone for good and the
    // id is noted in deleted.
    EXPECT_EQ(del("every", false, true)["trashed"], false);
    EXPECT_TRUE(bookkeeping().deleted.contains("every"));
    EXPECT_FALSE(fs::exists(workspace_dir("every")));
    EXPECT_FALSE(fs::exists(trash_entry_dir("every")));

    // The same three choices must be in the file, or they would be lost at the next start.
    const StoreFile disk = on_disk();
    EXPECT_TRUE(disk.workspaces.empty());
    EXPECT_TRUE(disk.bookkeeping.unshared.contains("local"));
    EXPECT_TRUE(disk.bookkeeping.excluded.contains("here"));
    EXPECT_TRUE(disk.bookkeeping.deleted.contains("every"));

    // An id the store doesn't know: what runs under it is stopped, its folder goes, nothing is trashed.
    static std::vector<std::string> stopped;
    // The vector is static so that the lambda needs no capture, and it keeps its contents if the
    // test runs again in the same process.
    stopped.clear();
    auto note = [](StateRegistry&, const std::optional<std::string>& id) { stopped.push_back(id.value_or("<all>")); };
    install_forward_stopper(note);
    install_chat_stopper(note);
    install_terminal_closer(note);
    fs::create_directories(workspace_home_dir("stray"));
    EXPECT_EQ(del("stray"), Json({{"worktreeKept", nullptr}, {"worktreeError", nullptr}, {"trashed", false}}));
    EXPECT_FALSE(fs::exists(workspace_dir("stray")));
    // Each of the three hooks was called once and given this id. "<all>" would mean that a hook
    // was called without an id.
    EXPECT_EQ(stopped, (std::vector<std::string>{"stray", "stray", "stray"}));
    // The hooks are not part of the fixture, so the test takes them out itself; left in, they
    // could be called by later tests.
    install_forward_stopper(nullptr);
    install_chat_stopper(nullptr);
    install_terminal_closer(nullptr);
}

TEST_F(Lifecycle, UnsharedKeepsAtMostOneHundred) {
    ASSERT_TRUE(change_workspaces_and_bookkeeping(store, [](WorkspaceMap&, Bookkeeping& b) -> Result<void> {
        for (int i = 0; i < 100; ++i) {
            Workspace w = make_workspace("u" + std::to_string(i), "U");
            // Two records get no time and so count as the oldest. Ids are compared as text, where
            // "u42" comes before "u7" because '4' is less than '7'.
            if (i != 42 && i != 7) w.updatedAt = 1000 + i;
            b.unshared[w.id] = w;
        }
        return {};
    }));
    seed(make_workspace("new", "N"));
    // This adds the 101st unshared record, so exactly one has to go.
    del("new");
    auto kept = bookkeeping().unshared;
    EXPECT_EQ(kept.size(), 100u);
    EXPECT_FALSE(kept.contains("u42"));  // of the two without a time, the lower id goes
    EXPECT_TRUE(kept.contains("u7"));
    EXPECT_TRUE(kept.contains("new"));
}

TEST_F(Lifecycle, DeleteRemovesWorktreesUnlessTheyHoldChanges) {
    testing::GitRepo repo(dir.path() / "repo");
    auto view = create({{"name", "W"}, {"agent", "a"}, {"color", "c"},
                        {"worktree", {{"repo", repo.path().string()}, {"branch", "dirty"}}}});
    const std::string path = view["worktree"]["path"];
    // README.md is tracked, so changing it is enough for git to refuse a plain removal of the
    // worktree.
    std::ofstream(fs::path(path) / "README.md") << "changed\n";

    // A session worktree of the same workspace, clean and on a merged branch of ours.
    const fs::path session_path = dir.path() / "repo--caldrow-s";
    // The new branch has no commits of its own, so it counts as merged and can be deleted together
    // with its worktree.
    repo.git({"worktree", "add", "-q", "-b", "caldrow/s", session_path.string()});
    auto& registry = h.state.get<session_worktrees::Registry>();
    ASSERT_TRUE(session_worktrees::registry_insert(
        registry, {"s1", view["id"], repo.path().string(), session_path.string(), "caldrow/s", "main", std::nullopt, 1}));

    // The changed worktree is kept and reported, while the clean session worktree goes along with
    // its branch. With none of those kept, sessionWorktreesKept is left out of the reply instead
    // of being an empty array.
    auto kept = del(view["id"]);
    EXPECT_EQ(kept["worktreeKept"], path);
    EXPECT_TRUE(kept["worktreeError"].is_string());
    EXPECT_FALSE(kept.contains("sessionWorktreesKept"));
    EXPECT_TRUE(fs::exists(path));
    EXPECT_FALSE(fs::exists(session_path));
    EXPECT_TRUE(testing::git_in(repo.path(), {"branch", "--list", "caldrow/s"}).empty());
    EXPECT_TRUE(registry.worktrees.empty());

    // Restored and deleted again with discard: the worktree goes.
    ASSERT_TRUE(h.call("workspace_restore", {{"id", view["id"]}}).ok);
    // The README.md is still changed, so it is the discard flag that lets the worktree go this
    // time.
    auto removed = del(view["id"], true);
    EXPECT_TRUE(removed["worktreeKept"].is_null());
    EXPECT_FALSE(fs::exists(path));
}

TEST_F(Lifecycle, DeleteReportsSessionWorktreesItCouldNotRemove) {
    testing::GitRepo repo(dir.path() / "repo");
    seed(make_workspace("w", "W"));
    const fs::path session_path = dir.path() / "repo--caldrow-d";
    repo.git({"worktree", "add", "-q", "-b", "caldrow/d", session_path.string()});
    // An untracked file counts as a change too, as removing the worktree would lose it.
    std::ofstream(session_path / "new.txt") << "untracked\n";
    auto& registry = h.state.get<session_worktrees::Registry>();
    ASSERT_TRUE(session_worktrees::registry_insert(
        registry, {"d1", "w", repo.path().string(), session_path.string(), "caldrow/d", "main", std::nullopt, 1}));
    auto outcome = del("w");
    EXPECT_EQ(outcome["sessionWorktreesKept"], Json::array({session_path.string()}));
    EXPECT_TRUE(fs::exists(session_path));
    EXPECT_TRUE(registry.worktrees.empty());  // forgotten all the same
}

TEST_F(Lifecycle, TrashListsExpiresAndPurges) {
    // Listing an empty trash must not create its folder, which the next line checks.
    EXPECT_EQ(h.call("workspace_trash_list").value, Json::array());
    EXPECT_FALSE(fs::exists(trash_dir()));
    testing::leave_clock_mark();  // the clock is the one the program ran with a moment ago

    const auto now = now_millis();
    Workspace young = make_workspace("young", "Young");
    // An empty local folder still overrides the shared one, so the listing shows "" as the cwd and
    // not "/shared".
    young.localCwd = "";
    young.cwd = "/shared";
    young.worktree = WorktreeInfo{"/r", "/p", "br"};
    // This entry has 60 seconds left. Its expiresAt is the deletion time plus the retention, which
    // comes to now + 60'000.
    ASSERT_TRUE(make_trash_entry(young, now - kTrashRetentionMillis + 60'000, true));
    Workspace newer = make_workspace("newer", "Newer");
    newer.group = "g";
    ASSERT_TRUE(make_trash_entry(newer, now, false));
    // Made last, so that only the listing can expire it.
    Workspace old = make_workspace("old", "Old");
    // Its age is exactly the retention time, the first moment at which an entry counts as expired.
    ASSERT_TRUE(make_trash_entry(old, now - kTrashRetentionMillis, false));
    fs::create_directories(trash_entry_dir("junk"));
    std::ofstream(trash_entry_dir("junk") / "entry.json") << "{";

    auto list = h.call("workspace_trash_list").value;
    ASSERT_EQ(list.size(), 2u);
    EXPECT_FALSE(fs::exists(trash_entry_dir("old")));
    EXPECT_TRUE(fs::exists(trash_entry_dir("junk")));  // unreadable, and made just now: kept
    // The latest deletion comes first, so "newer", deleted now, stands before "young".
    EXPECT_EQ(list[0]["id"], "newer");
    EXPECT_EQ(list[0]["group"], "g");
    EXPECT_TRUE(list[0]["cwd"].is_null());
    EXPECT_EQ(list[1], Json({{"id", "young"}, {"name", "Young"}, {"group", nullptr}, {"cwd", ""},
                             {"deletedAt", now - kTrashRetentionMillis + 60'000},
                             {"expiresAt", now + 60'000}, {"removedHere", true}, {"worktreeBranch", "br"}}));

    EXPECT_TRUE(h.call("workspace_trash_purge", {{"id", "missing"}}).value.is_null());
    ASSERT_TRUE(h.call("workspace_trash_purge", {{"id", "young"}}).ok);
    EXPECT_FALSE(fs::exists(trash_entry_dir("young")));
    // A null id empties the whole trash, which includes the "junk" folder that the listing never
    // showed.
    ASSERT_TRUE(h.call("workspace_trash_purge", {{"id", nullptr}}).ok);
    EXPECT_FALSE(fs::exists(trash_dir()));
}

// A machine whose clock stands far ahead (before NTP corrects it) starts: the trash keeps what a
// correct clock keeps, at start, at the listing and at the next deletion alike, and the deletion
// is stamped with the clock as it reads, so the entry is not cut short once the clock is right.
TEST_F(Lifecycle, AClockFarAheadDeletesNothingACorrectClockKeeps) {
    constexpr std::int64_t kDay = 86'400'000;
    for (const std::int64_t ahead : {60 * kDay, 365 * kDay, 40 * kDay}) {
        SCOPED_TRACE(ahead / kDay);
        // Each round starts with an empty trash; "day", "month" and "next" are still there from
        // the round before.
        fs::remove_all(trash_dir());
        const auto now = now_millis();
        // The real clock isn't touched. Its reading is taken as the wrong one, and the correct
        // time is worked out by going back from it, by 60 days in the first round.
        const auto right = now - ahead;  // what a correct clock reads
        ASSERT_TRUE(make_trash_entry(make_workspace("day", "Day"), right - kDay, false));
        // On the correct clock "month" has one hour left, while "gone" below is a minute past the
        // limit. Judged by the clock as it reads, both would be long expired.
        ASSERT_TRUE(make_trash_entry(make_workspace("month", "Month"), right - kTrashRetentionMillis + 3'600'000, false));
        ASSERT_TRUE(make_trash_entry(make_workspace("gone", "Gone"), right - kTrashRetentionMillis - 60'000, false));
        testing::leave_clock_mark(ahead);

        sweep_data_folder(app_data_dir(), h.state.get<WorkspaceStore>(), clock_now().trusted);
        EXPECT_TRUE(fs::exists(trash_entry_dir("day")));
        EXPECT_TRUE(fs::exists(trash_entry_dir("month")));
        EXPECT_FALSE(fs::exists(trash_entry_dir("gone")));  // a correct clock lets it go too

        auto list = h.call("workspace_trash_list").value;
        EXPECT_EQ(list.size(), 2u);
        seed(make_workspace("next", "Next"));
        // A deletion clears out expired entries as well, so it is a third chance to lose the two
        // that must stay.
        EXPECT_EQ(del("next")["trashed"], true);
        EXPECT_TRUE(fs::exists(trash_entry_dir("day")));
        EXPECT_TRUE(fs::exists(trash_entry_dir("month")));
        EXPECT_GE(read_trash_entry(trash_entry_dir("next"))->deletedAt, now);
    }
}

// Creates killed after git made their worktrees, one after its record was saved and one before:
// the next start takes the second away from the user's repository and leaves the first.
TEST_F(Lifecycle, TheStartSweepTakesAwayTheWorktreeOfACreateKilledBeforeItsRecordWasSaved) {
    testing::GitRepo repo(dir.path() / "repo");
    const fs::path notes = app_data_dir() / kWorktreeNotesFolder;
    const fs::path left_notes = dir.path() / "left-notes";
    // Each making's note as its kill leaves it: copied aside while its owner lives.
    auto make_left = [&](const std::string& branch) {
        auto made = add_workspace_worktree(repo.path().string(), branch);
        EXPECT_TRUE(made) << made.error().message;
        // Copied while "made" still holds its note, because the note is removed when that object
        // goes at the end of this lambda.
        fs::copy(notes, left_notes, fs::copy_options::recursive | fs::copy_options::skip_existing);
        return made ? made->info : WorktreeInfo{};
    };
    const WorktreeInfo saved = make_left("saved");
    Workspace named = make_workspace("w-saved", "Saved");
    // The saved record naming this worktree is all that tells it from the lost one when the sweep
    // decides.
    named.worktree = saved;
    named.cwd = saved.path;
    seed(named);
    const WorktreeInfo lost = make_left("lost");
    // Both makings ended normally and took their notes with them. The loop below puts the copies
    // back, as if the process had been killed.
    ASSERT_TRUE(fs::is_empty(notes));
    for (const auto& entry : fs::directory_iterator(left_notes)) {
        fs::copy(entry.path(), notes / entry.path().filename());
        // The notes are dated two minutes back, so they don't look like those of a create that is
        // still running.
        fs::last_write_time(notes / entry.path().filename(), fs::file_time_type::clock::now() - std::chrono::minutes(2));
    }
    ASSERT_EQ(std::distance(fs::directory_iterator(notes), fs::directory_iterator()), 2);

    // A session worktree registry damaged at load may have named the lost one: nothing is swept.
    auto& sessions = h.state.get<session_worktrees::Registry>();
    // With this flag false the registry can't be relied on to name every session worktree in use,
    // so the lost one must survive the first sweep.
    sessions.loaded_whole = false;
    sweep_worktrees_in_making(h.state);
    EXPECT_TRUE(fs::exists(fs::path(lost.path) / "README.md"));
    sessions.loaded_whole = true;

    sweep_worktrees_in_making(h.state);
    EXPECT_TRUE(fs::exists(fs::path(saved.path) / "README.md"));
    EXPECT_FALSE(fs::exists(lost.path));
    // For the lost worktree the branch goes as well as the folder. The format prints bare names,
    // without the mark git puts before branches checked out in other worktrees.
    EXPECT_EQ(repo.git({"branch", "--list", "--format=%(refname:short)", "saved", "lost"}), "saved\n");
    // Both notes are used up, including the one whose worktree stays, so a later sweep has nothing
    // to look at again.
    EXPECT_TRUE(fs::is_empty(notes));
}

// A deletion cut short before its entry was written, or an entry damaged since, leaves a folder that
// the listing never shows: it goes once the trash's lifetime has passed since the folder was made.
TEST_F(Lifecycle, TrashFoldersWithoutAReadableEntryExpireByTheirOwnAge) {
    const auto now = now_millis();
    auto leave = [&](const std::string& id, std::int64_t made_at, const char* entry) {
        fs::create_directories(trash_entry_dir(id) / "data");
        if (entry) std::ofstream(trash_entry_dir(id) / "entry.json") << entry;
        // File times may count from another starting point than now_millis(), so the age is worked
        // out first and then taken off the file clock.
        const auto at = fs::file_time_type::clock::now() - std::chrono::milliseconds(now - made_at);
        // Set last, because making "data" or entry.json inside the folder would bring its
        // modification time back to the present.
        fs::last_write_time(trash_entry_dir(id), at);
    };
    // One minute past the trash's lifetime, against one hour short of it on the next line.
    const auto stale = now - kTrashRetentionMillis - 60'000;
    const auto recent = now - kTrashRetentionMillis + 3'600'000;
    // No entry at all, one cut off in the middle, and valid JSON without a workspace. The cast
    // gives the null the same type as the texts, which the list needs.
    for (const char* entry : {static_cast<const char*>(nullptr), "{\"workspace\":", "{}"}) {
        SCOPED_TRACE(entry ? entry : "no entry");
        leave("stale", stale, entry);
        leave("recent", recent, entry);
        expire_trash(trash_dir(), now);
        EXPECT_FALSE(fs::exists(trash_entry_dir("stale")));
        EXPECT_TRUE(fs::exists(trash_entry_dir("recent")));
        // Cleared so that the next kind of entry starts with a new folder.
        fs::remove_all(trash_entry_dir("recent"));
    }
}

TEST_F(Lifecycle, RestoreBringsRecordAndFolderBack) {
    Workspace here = make_workspace("here", "Here");
    here.syncShared = true;
    here.updatedAt = 5;
    seed(here);
    fs::create_directories(workspace_home_dir("here"));
    std::ofstream(workspace_home_dir("here") / ".zsh_history") << "ls\n";
    del("here");

    auto restored = h.call("workspace_restore", {{"id", "here"}});
    ASSERT_TRUE(restored.ok) << restored.error();
    EXPECT_EQ(restored.value["workspace"]["id"], "here");
    EXPECT_TRUE(restored.value["worktreeError"].is_null());
    EXPECT_TRUE(fs::exists(workspace_home_dir("here") / ".zsh_history"));
    EXPECT_FALSE(fs::exists(trash_entry_dir("here")));
    EXPECT_EQ(find_workspace(store, "here")->updatedAt, 5);  // removed here only: left as it was
    // The bookkeeping asks for a repull and drops the id from excluded, so the workspace is no
    // longer treated as removed here.
    EXPECT_TRUE(bookkeeping().repull);
    EXPECT_FALSE(bookkeeping().excluded.contains("here"));
    EXPECT_TRUE(on_disk().bookkeeping.repull);

    // A restore uses up its trash entry, so a second one finds nothing.
    EXPECT_EQ(h.call("workspace_restore", {{"id", "here"}}).error(), "It isn't in Recently deleted any more.");

    // Not shared: the restore counts as a change.
    seed(make_workspace("plain", "Plain"));
    del("plain");
    ASSERT_TRUE(h.call("workspace_restore", {{"id", "plain"}}).ok);
    // make_workspace() sets no update time, so any value here was put in by the restore.
    EXPECT_TRUE(find_workspace(store, "plain")->updatedAt);
}

TEST_F(Lifecycle, RestoreRefusalsLeaveTheEntryAsItWas) {
    seed(make_workspace("w", "W \"one\""));
    fs::create_directories(workspace_home_dir("w"));
    del("w");

    // Only the folder is back, without a record. The restore must refuse, as moving the trashed
    // data there would mix it with what the folder holds.
    fs::create_directories(workspace_dir("w"));
    EXPECT_EQ(h.call("workspace_restore", {{"id", "w"}}).error(), "Its folder is back already.");
    fs::remove_all(workspace_dir("w"));

    // The id decides, not the name: "Other" has the same id, so it blocks the restore. The message
    // quotes the name of the trashed workspace, with its quotation marks escaped.
    seed(make_workspace("w", "Other"));
    EXPECT_EQ(h.call("workspace_restore", {{"id", "w"}}).error(), "\"W \\\"one\\\"\" is here already.");
    EXPECT_TRUE(fs::is_directory(trash_entry_dir("w") / "data"));
    EXPECT_FALSE(fs::exists(workspace_dir("w")));
    EXPECT_EQ(find_workspace(store, "w")->name, "Other");

    // An entry without a folder never takes the live workspace's folder on a refusal.
    fs::remove_all(trash_entry_dir("w") / "data");
    // A restore that undid its move without having made one would carry this live folder off into
    // the trash.
    fs::create_directories(workspace_home_dir("w"));
    EXPECT_FALSE(h.call("workspace_restore", {{"id", "w"}}).ok);
    EXPECT_TRUE(fs::exists(workspace_home_dir("w")));
    EXPECT_FALSE(fs::exists(trash_entry_dir("w") / "data"));

    // Erased directly, since deleting by command would write a new trash entry for "w" and spoil
    // the one under test.
    ASSERT_TRUE(change_workspaces(store, [](WorkspaceMap& records) -> Result<void> {
        records.erase("w");
        return {};
    }));
    fs::remove_all(workspace_dir("w"));
    fs::create_directories(trash_entry_dir("w") / "data" / "home");
    // The folder leaves the trash before the save is known to work, so a failed save has to send
    // it back, or entry and data would be apart.
    break_writes();
    EXPECT_FALSE(h.call("workspace_restore", {{"id", "w"}}).ok);
    EXPECT_TRUE(fs::is_directory(trash_entry_dir("w") / "data" / "home"));
    EXPECT_FALSE(fs::exists(workspace_dir("w")));
}

TEST_F(Lifecycle, RestoreChecksTheWorktreeOutAgain) {
    testing::GitRepo repo(dir.path() / "repo");
    const fs::path first_choice = dir.path() / "repo--wt";
    fs::create_directories(first_choice);  // taken at creation: the worktree goes to "-2"
    auto view = create({{"name", "W"}, {"agent", "a"}, {"color", "c"},
                        {"worktree", {{"repo", repo.path().string()}, {"branch", "wt"}}}});
    const std::string id = view["id"];
    const std::string second_choice = first_choice.string() + "-2";
    ASSERT_EQ(view["worktree"]["path"], second_choice);
    // The worktree is clean, so the delete removes it even without discard.
    del(id);
    ASSERT_FALSE(fs::exists(second_choice));

    // Back from the trash the worktree lands in the folder now free; the record follows it
    // rather than naming a folder that isn't there.
    fs::remove_all(first_choice);
    auto restored = h.call("workspace_restore", {{"id", id}});
    ASSERT_TRUE(restored.ok) << restored.error();
    EXPECT_TRUE(restored.value["worktreeError"].is_null());
    EXPECT_TRUE(fs::exists(first_choice / "README.md"));
    // Path and cwd must both change, in the store and in the file; otherwise the workspace would
    // open in the "-2" folder that no longer exists.
    EXPECT_EQ(restored.value["workspace"]["worktree"]["path"], first_choice.string());
    EXPECT_EQ(restored.value["workspace"]["cwd"], first_choice.string());
    EXPECT_EQ(find_workspace(store, id)->worktree->path, first_choice.string());
    EXPECT_EQ(on_disk().workspaces[0].cwd, first_choice.string());

    // A folder that exists already is not checked out again.
    del(id, true);
    ASSERT_FALSE(fs::exists(first_choice));
    // An empty folder at the recorded path. The restore accepts it as it is, and the missing
    // README.md shows that git didn't check anything out there.
    fs::create_directories(first_choice);
    restored = h.call("workspace_restore", {{"id", id}});
    ASSERT_TRUE(restored.ok);
    EXPECT_EQ(restored.value["workspace"]["worktree"]["path"], first_choice.string());
    EXPECT_FALSE(fs::exists(first_choice / "README.md"));

    // A branch that can't be checked out is reported, and the restore still succeeds.
    del(id, true);
    fs::remove_all(first_choice);
    // Git doesn't check out one branch in two worktrees, so with "wt" current in the repository
    // itself the restore can't get its worktree back.
    repo.git({"checkout", "-q", "wt"});
    restored = h.call("workspace_restore", {{"id", id}});
    ASSERT_TRUE(restored.ok);
    EXPECT_TRUE(restored.value["worktreeError"].get<std::string>().starts_with("git worktree add failed: "));
    // The record has to come back all the same: a missing worktree is something to report, not a
    // reason to refuse.
    EXPECT_TRUE(find_workspace(store, id));
}

TEST_F(Lifecycle, MissingFoldersAndWorktreeStatus) {
    const fs::path existing = dir.path() / "there";
    fs::create_directories(existing);
    fs::create_directories(home.path() / "proj");
    std::ofstream(dir.path() / "file") << "x";
    fs::create_directory_symlink(dir.path() / "deleted", dir.path() / "dangling");
    fs::create_directory_symlink(existing, dir.path() / "link");
    struct Folder {
        std::string id;
        std::optional<std::string> cwd, local;
        bool missing;
    };
    // The local folder decides when it is set, so "localgone" is missing although its cwd exists,
    // and "localok" is not. Blank values mean that no folder was chosen, which isn't missing.
    // Paths are trimmed, and "~" stands for the temporary home. A plain file and a link to nothing
    // count as missing; a link to a folder doesn't.
    const Folder folders[] = {
        {"none", std::nullopt, std::nullopt, false},
        {"blank", "  ", " ", false},
        {"ok", " " + existing.string() + " ", std::nullopt, false},
        {"localok", "/nowhere", existing.string(), false},
        {"localgone", existing.string(), "/nowhere", true},
        {"tilde", "~/proj", std::nullopt, false},
        {"tildehome", "~", std::nullopt, false},
        {"tildegone", "~/absent", std::nullopt, true},
        {"file", (dir.path() / "file").string(), std::nullopt, true},
        {"dangling", (dir.path() / "dangling").string(), std::nullopt, true},
        {"link", (dir.path() / "link").string(), std::nullopt, false},
    };
    std::vector<std::string> expected;
    int position = 0;
    for (const auto& f : folders) {
        // Rising positions fix the order of the reply, so it can be compared with the expected ids
        // as a list.
        Workspace w = make_workspace(f.id, f.id, ++position);
        w.cwd = f.cwd;
        w.localCwd = f.local;
        seed(w);
        if (f.missing) expected.push_back(f.id);
    }
    auto reply = h.call("workspace_missing_folders");
    ASSERT_TRUE(reply.ok);
    EXPECT_EQ(reply.value, Json(expected));

    // A workspace without a worktree and an id that isn't known both give null, not a status that
    // says the worktree is missing.
    EXPECT_TRUE(h.call("workspace_worktree_status", {{"id", "ok"}}).value.is_null());
    EXPECT_TRUE(h.call("workspace_worktree_status", {{"id", "unknown"}}).value.is_null());
    testing::GitRepo repo(dir.path() / "repo");
    auto view = create({{"name", "W"}, {"agent", "a"}, {"color", "c"},
                        {"worktree", {{"repo", repo.path().string()}, {"branch", "st"}}}});
    // The file isn't added to git, yet it counts as the one change and is named in the sample.
    std::ofstream(fs::path(view["worktree"]["path"].get<std::string>()) / "new.txt") << "x";
    auto status = h.call("workspace_worktree_status", {{"id", view["id"]}});
    ASSERT_TRUE(status.ok) << status.error();
    EXPECT_EQ(status.value["exists"], true);
    EXPECT_EQ(status.value["changes"], 1);
    EXPECT_EQ(status.value["sample"], Json::array({"new.txt"}));
    EXPECT_EQ(status.value["branch"], "st");
}

}  // namespace
}  // namespace caldrow
