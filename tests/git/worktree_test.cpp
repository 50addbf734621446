/*
 * Runs the worktree code against real git repositories in temporary folders: naming a folder,
 * adding, listing, checking and removing worktrees, and sweeping up after a create that was cut
 * short. WorktreeTest gives each test its own home, folder and repository. KilledCreateTest builds
 * on it and fakes a kill in a fixed order: make the worktree, copy its note aside while the owner
 * lives, let the owner end, write the note back with a chosen age, then sweep. Results are read
 * back from git and the file system as well as from the returned values.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <set>

#include <nlohmann/json.hpp>

#include "core/data_dir.h"
#include "git/worktree.h"
#include "git/worktree_list.h"
#include "git/worktree_notes.h"
#include "support/git_repo.h"
#include "support/temp_home.h"
#include "support/text.h"

namespace caldrow {
namespace {

namespace fs = std::filesystem;
using testing::GitRepo;
using testing::TempDir;
using testing::TempHome;

// The folder is the repository's name, two dashes and the cleaned branch name. A character that is
// not allowed becomes one dash, with no merging of neighbours: in "aé/b" both é and the slash give
// a dash, so the result is "a--b". Dashes at either end are then dropped, so "-a b-" gives "a-b"
// and "é.x_y" gives ".x_y".
TEST(WorktreePathForBranch, NamesASiblingFolderAndAvoidsTakenNames) {
    TempDir dir;
    const fs::path root = dir.path() / "app";
    EXPECT_EQ(worktree_path_for_branch(root, "caldrow/fix"), dir.path() / "app--caldrow-fix");
    EXPECT_EQ(worktree_path_for_branch(root.string() + "/", "-a b-"), dir.path() / "app--a-b");
    EXPECT_EQ(worktree_path_for_branch(root, "é.x_y"), dir.path() / "app--.x_y");
    EXPECT_EQ(worktree_path_for_branch(root, "aé/b"), dir.path() / "app--a--b");
    // Once the plain name exists on disk the next call must move on to a numbered one, starting at
    // 2.
    fs::create_directories(dir.path() / "app--caldrow-fix");
    EXPECT_EQ(worktree_path_for_branch(root, "caldrow/fix"), dir.path() / "app--caldrow-fix-2");
    fs::create_directory_symlink(dir.path() / "nowhere", dir.path() / "app--caldrow-fix-2");  // dangling: free
    EXPECT_EQ(worktree_path_for_branch(root, "caldrow/fix"), dir.path() / "app--caldrow-fix-2");
    // The root folder has no last component to borrow a name from, so "repo" takes its place and
    // the sibling lands in the root itself.
    EXPECT_EQ(worktree_path_for_branch("/", "x"), fs::path("/repo--x"));
}

class WorktreeTest : public ::testing::Test {
protected:
    TempHome home;
    TempDir dir;
    // Must stay below dir: members are built in declaration order, and this path is derived from
    // dir. They are destroyed in reverse, so the repository object goes before the folder that
    // holds it.
    GitRepo repo{dir.path() / "repo"};
};

TEST_F(WorktreeTest, AddsAWorktreeOnANewOrExistingBranch) {
    // The blanks around the name are trimmed before use. The branch keeps its slash, while the
    // folder made from it gets a dash: "feature/x" and "repo--feature-x".
    auto made = add_workspace_worktree((repo.path()).string(), "  feature/x ");
    ASSERT_TRUE(made) << made.error().message;
    EXPECT_EQ(made->info.repo, repo.path().string());
    EXPECT_EQ(made->info.path, (dir.path() / "repo--feature-x").string());
    EXPECT_EQ(made->info.branch, "feature/x");
    EXPECT_TRUE(fs::exists(fs::path(made->info.path) / "README.md"));
    // symbolic-ref fails on a detached HEAD, so this output proves that the branch itself is
    // checked out and not merely its commit.
    EXPECT_EQ(testing::git_in(made->info.path, {"symbolic-ref", "--short", "HEAD"}), "feature/x\n");

    repo.git({"branch", "existing"});
    // The branch already exists, and git refuses to create it twice, so this passes only if the
    // call checks out what is there.
    auto second = add_workspace_worktree((repo.path()).string(), "existing");
    ASSERT_TRUE(second) << second.error().message;
    EXPECT_EQ(testing::git_in(second->info.path, {"symbolic-ref", "--short", "HEAD"}), "existing\n");
}

TEST(ParseGitWorktrees, ReadsFoldersAndBranchesOfEveryKindOfRecord) {
    using namespace std::string_view_literals;
    // Each attribute ends in a NUL and an empty attribute closes a record. The sv suffix is needed
    // because it keeps the length of the literal; as a plain C string the text would stop at the
    // first NUL. Five records go in and four come out, since one has no folder. The last one
    // counts although its closing empty attribute is absent.
    const auto worktrees = parse_git_worktrees(
        "worktree /src/app\0HEAD 1111\0branch refs/heads/main\0\0"
        "worktree /src/app--line\nbreak\0HEAD 2222\0detached\0\0"
        "worktree /src/bare\0bare\0\0"
        "HEAD 3333\0branch refs/heads/orphan\0\0"  // no folder: not a worktree to name
        "worktree /src/last\0HEAD 4444\0branch refs/heads/x\0locked reason\0"sv);
    ASSERT_EQ(worktrees.size(), 4u);
    EXPECT_EQ(worktrees[0].path, "/src/app");
    EXPECT_EQ(worktrees[0].branch, "refs/heads/main");
    // A newline is legal in a path, so only the NUL may end a field.
    EXPECT_EQ(worktrees[1].path, "/src/app--line\nbreak");
    EXPECT_EQ(worktrees[1].branch, std::nullopt);
    EXPECT_EQ(worktrees[2].branch, std::nullopt);
    EXPECT_EQ(worktrees[3].path, "/src/last");
    EXPECT_EQ(worktree_of_branch(worktrees, "refs/heads/x"), "/src/last");
    // The branch of the dropped record must not stick to the worktree before or after it.
    EXPECT_EQ(worktree_of_branch(worktrees, "refs/heads/orphan"), std::nullopt);
    EXPECT_TRUE(parse_git_worktrees("").empty());
}

TEST_F(WorktreeTest, ListsTheMainWorktreeFirstWithEachBranch) {
    auto made = add_workspace_worktree(repo.path().string(), "feature");
    ASSERT_TRUE(made) << made.error().message;
    // Asked from inside the linked worktree on purpose: git lists the main worktree first wherever
    // the command runs.
    auto listed = list_git_worktrees(made->info.path);
    ASSERT_TRUE(listed) << listed.error().message;
    ASSERT_EQ(listed->size(), 2u);
    EXPECT_EQ(listed->front().path, repo.path().string());
    EXPECT_EQ(worktree_of_branch(*listed, "refs/heads/feature"), made->info.path);
    // The parent folder belongs to no repository, so the listing is an error and not an empty
    // list.
    EXPECT_FALSE(list_git_worktrees(dir.path().string()));
}

TEST_F(WorktreeTest, RefusesBadInputWithoutLeavingAnything) {
    struct Case {
        std::string folder, branch, expect_prefix;
    };
    // Only the start of each message is compared, which leaves room for further detail behind it.
    // The cases cover a blank name, a folder that does not exist, a name git forbids because of
    // its two dots, and a folder outside any repository.
    const Case cases[] = {
        {repo.path().string(), "  ", "Branch name is required."},
        {(dir.path() / "none").string(), "x", "not a directory: " + (dir.path() / "none").string()},
        {repo.path().string(), "a..b", "invalid branch name \"a..b\": "},
        {dir.path().string(), "x", dir.path().string() + " is not inside a git repository"},
    };
    for (const auto& c : cases) {
        auto made = add_workspace_worktree(c.folder, c.branch);
        // This has to be an ASSERT: the next line reads the error, which a successful result does
        // not hold.
        ASSERT_FALSE(made) << c.branch;
        EXPECT_TRUE(made.error().message.starts_with(c.expect_prefix)) << made.error().message;
    }
    // "main" is checked out in the repository itself: git refuses a second checkout.
    auto busy = add_workspace_worktree(repo.path().string(), "main");
    ASSERT_FALSE(busy);
    EXPECT_TRUE(busy.error().message.starts_with("git worktree add failed: ")) << busy.error().message;
    EXPECT_FALSE(fs::exists(dir.path() / "repo--main"));
    // is_empty throws when the folder is absent, so this also requires that the notes folder was
    // created.
    EXPECT_TRUE(fs::is_empty(app_data_dir() / kWorktreeNotesFolder)) << "a making that failed is no longer noted";
}

// What a create killed after git made its worktree leaves: the worktree in the user's repository
// and its note, whose owner never ended. The sweep at the next start sees only those.
class KilledCreateTest : public WorktreeTest {
protected:
    fs::path notes() const { return app_data_dir() / kWorktreeNotesFolder; }

    // Makes the worktree as a create does and keeps its note as a kill mid-create would.
    WorktreeInfo left_behind(const std::string& branch) {
        auto made = add_workspace_worktree(repo.path().string(), branch);
        EXPECT_TRUE(made) << made.error().message;
        // The EXPECT above does not stop the function, so a failed result has to be caught here
        // before it is dereferenced.
        if (!made) return {};
        // Has to run before the return, because made is destroyed when the function ends and the
        // note is only sure to be there while its owner lives.
        keep_notes();
        return made->info;
    }
    // Copies every note aside while its owner lives, to put back once the owner is gone.
    void keep_notes() {
        for (const auto& entry : fs::directory_iterator(notes())) kept_.emplace_back(entry.path(), read(entry.path()));
    }
    void put_notes_back(std::chrono::seconds age) {
        for (const auto& [file, text] : kept_) {
            std::ofstream(file) << text;
            // The time is set after the write, since writing would reset it to now. The unnamed
            // stream is closed at the end of its own statement, so no late flush can touch the
            // file again.
            fs::last_write_time(file, fs::file_time_type::clock::now() - age);
        }
        // Tests that loop over cases would otherwise write the notes of earlier rounds back as
        // well.
        kept_.clear();
    }
    static std::string read(const fs::path& file) {
        std::ifstream in(file);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    bool has_branch(const std::string& branch) const {
        // The full refs/heads/ prefix keeps a tag or remote branch of the same name from counting.
        return testing::run_git_allowing_failure(repo.path(), {"rev-parse", "--verify", "--quiet", "refs/heads/" + branch});
    }
    // The callback tells the sweep which worktree paths are still in use; by default none are.
    // With the limit of one minute, a note aged two minutes is acted on and one aged five seconds
    // is left for later.
    void sweep(std::set<std::string> named = {}) {
        sweep_worktree_notes(app_data_dir(), [&](std::string_view path) { return named.contains(std::string(path)); },
                             std::chrono::minutes(1));
    }

private:
    std::vector<std::pair<fs::path, std::string>> kept_;
};

// Both worktrees go, but a branch goes only if the create made it. "there-before" is cut by hand
// first, so it has to outlive its worktree.
TEST_F(KilledCreateTest, ItsWorktreeAndBranchGoWhenNothingNamesThemAndNobodyChangedThem) {
    const WorktreeInfo left = left_behind("left");
    repo.git({"branch", "there-before"});
    const WorktreeInfo on_old_branch = left_behind("there-before");
    put_notes_back(std::chrono::minutes(2));
    sweep();
    EXPECT_FALSE(fs::exists(left.path));
    EXPECT_FALSE(has_branch("left")) << "the branch was made with it";
    EXPECT_FALSE(fs::exists(on_old_branch.path));
    EXPECT_TRUE(has_branch("there-before")) << "the branch was there before the create";
    // A count of one means git's own record of the two worktrees is gone too, not just their
    // folders.
    EXPECT_EQ(list_git_worktrees(repo.path().string())->size(), 1u);
    EXPECT_TRUE(fs::is_empty(notes()));
}

// The worktree and branch survive in all five cases, but the note survives only in the "young"
// one, where it is too early to decide. In the others the sweep settles the matter by keeping the
// worktree and dropping the note.
TEST_F(KilledCreateTest, WhatIsYoungNamedOrTheUsersSinceStays) {
    struct Case {
        std::string name;
        std::function<void(const WorktreeInfo&)> since;  // what happened after the kill
        std::chrono::seconds age;
        bool named;
        bool note_stays;
    } cases[] = {
        {"young", [](const WorktreeInfo&) {}, std::chrono::seconds(5), false, true},
        {"named", [](const WorktreeInfo&) {}, std::chrono::minutes(2), true, false},
        {"edited", [](const WorktreeInfo& w) { std::ofstream(fs::path(w.path) / "README.md") << "mine\n"; },
         std::chrono::minutes(2), false, false},
        {"untracked", [](const WorktreeInfo& w) { std::ofstream(fs::path(w.path) / "notes.txt") << "mine\n"; },
         std::chrono::minutes(2), false, false},
        {"committed",
         [](const WorktreeInfo& w) {
             // After the commit the working tree is clean again, so looking for changed files
             // would not be enough; the sweep must also notice that the branch has moved on.
             std::ofstream(fs::path(w.path) / "more.txt") << "x\n";
             testing::git_in(w.path, {"add", "more.txt"});
             testing::git_in(w.path, {"commit", "-q", "-m", "more"});
         },
         std::chrono::minutes(2), false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const WorktreeInfo left = left_behind("w-" + c.name);
        c.since(left);
        put_notes_back(c.age);
        sweep(c.named ? std::set<std::string>{left.path} : std::set<std::string>{});
        EXPECT_TRUE(fs::exists(fs::path(left.path) / "README.md"));
        EXPECT_TRUE(has_branch("w-" + c.name));
        EXPECT_EQ(fs::is_empty(notes()), !c.note_stays);
        // Clears the note that "young" leaves, which would otherwise be copied and counted in the
        // next case.
        for (const auto& entry : fs::directory_iterator(notes())) fs::remove(entry.path());
    }
}

// Covers a kill between cutting the branch and making the folder: the "never-" path in the note
// does not exist, so only the branch is left to judge.
TEST_F(KilledCreateTest, ABranchMadeBeforeGitWasKilledGoesUnlessItMovedOrIsCheckedOut) {
    // The commit a fresh branch starts from. git prints it with a newline, which must go before it
    // is stored in the note.
    const std::string head = std::string(trim_unicode(repo.git({"rev-parse", "HEAD"})));
    struct Case {
        std::string branch;
        bool moved;         // a commit on it since
        bool checked_out;   // in a worktree of the user's
        bool stays;
    } cases[] = {{"cut", false, false, false}, {"moved", true, false, true}, {"used", false, true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.branch);
        repo.git({"branch", c.branch});
        if (c.moved) {
            repo.git({"checkout", "-q", c.branch});
            repo.write("x.txt", "x\n");
            repo.commit_all("on it");
            // Going back to main matters: otherwise the branch would be checked out in the
            // repository and could stay for that reason instead of its new commit. It also leaves
            // main at head for the next case.
            repo.git({"checkout", "-q", "main"});
        }
        if (c.checked_out) repo.git({"worktree", "add", "-q", (dir.path() / ("mine-" + c.branch)).string(), c.branch});
        {
            // The inner block ends the life of note before put_notes_back runs, so nothing done at
            // its end can affect the file written afterwards.
            auto note = note_worktree_making(
                {repo.path().string(), (dir.path() / ("never-" + c.branch)).string(), c.branch, head, true});
            ASSERT_TRUE(note) << note.error().message;
            keep_notes();
        }
        put_notes_back(std::chrono::minutes(2));
        sweep();
        EXPECT_EQ(has_branch(c.branch), c.stays);
        EXPECT_TRUE(fs::is_empty(notes()));
    }
}

TEST_F(WorktreeTest, RemovalRefusesChangesUnlessForced) {
    auto made = add_workspace_worktree(repo.path().string(), "w");
    ASSERT_TRUE(made);
    // README.md is tracked, so overwriting it counts as a change that an unforced removal must not
    // lose.
    std::ofstream(fs::path(made->info.path) / "README.md") << "changed\n";
    auto kept = remove_git_worktree(made->info, false);
    ASSERT_FALSE(kept);
    EXPECT_TRUE(fs::exists(made->info.path));
    ASSERT_TRUE(remove_git_worktree(made->info, true));
    EXPECT_FALSE(fs::exists(made->info.path));
    // Gone already: nothing to remove, still pruned, no error.
    EXPECT_TRUE(remove_git_worktree(made->info, false));
}

TEST_F(WorktreeTest, StatusCountsChangesAndIgnoredFilesWithSamples) {
    auto made = add_workspace_worktree(repo.path().string(), "s");
    ASSERT_TRUE(made);
    const fs::path wt = made->info.path;
    auto clean = worktree_status_entry(made->info);
    ASSERT_TRUE(clean) << clean.error().message;
    EXPECT_EQ(serialize_worktree_status_entry(*clean).dump(),
              Json({{"path", made->info.path}, {"branch", "s"}, {"exists", true}, {"changes", 0}, {"sample", Json::array()},
                    {"ignored", 0}, {"ignoredSample", Json::array()}})
                  .dump());

    std::ofstream(wt / ".gitignore") << "*.log\n";
    for (int i = 0; i < 7; ++i) std::ofstream(wt / ("f" + std::to_string(i) + ".txt")) << i;
    for (int i = 0; i < 6; ++i) std::ofstream(wt / ("l" + std::to_string(i) + ".log")) << i;
    auto dirty = worktree_status_entry(made->info);
    ASSERT_TRUE(dirty) << dirty.error().message;
    EXPECT_EQ(dirty->changes, 8u);  // seven files and the .gitignore
    // Samples stop at five while the counts go on: 8 changes and 6 ignored files each give 5
    // names.
    EXPECT_EQ(dirty->sample.size(), 5u);
    EXPECT_EQ(dirty->ignored, 6u);
    EXPECT_EQ(dirty->ignoredSample.size(), 5u);

    // A folder that is gone is a normal answer, with exists false and zero counts, and not an
    // error.
    auto missing = worktree_status_entry(WorktreeInfo{repo.path().string(), (dir.path() / "gone").string(), "b"});
    ASSERT_TRUE(missing);
    EXPECT_FALSE(missing->exists);
    EXPECT_EQ(missing->changes, 0u);
}

}  // namespace
}  // namespace caldrow

namespace caldrow {
namespace {

TEST_F(WorktreeTest, StatusLooksIntoCheckedOutSubmodules) {
    testing::GitRepo library(dir.path() / "library");
    // git blocks the file protocol for submodule clones by default, so adding one from a local
    // path needs this setting, given for this one command.
    repo.git({"-c", "protocol.file.allow=always", "submodule", "add", "-q", library.path().string(), "lib"});
    // Without this commit the new submodule and its .gitmodules file would count as changes too,
    // and the expected single change would not hold.
    repo.commit_all("add lib");
    std::ofstream(repo.path() / "lib" / "README.md") << "changed inside\n";

    auto entry = worktree_status_entry(WorktreeInfo{repo.path().string(), repo.path().string(), "main"});
    ASSERT_TRUE(entry) << entry.error().message;
    // The edit lies inside the submodule, yet it is reported as one change under the submodule's
    // own path.
    EXPECT_EQ(entry->changes, 1u);
    EXPECT_EQ(entry->sample, std::vector<std::string>{"lib"});

    FilterDriverSet drivers;
    // There is one level of submodules here, so a limit of 1 is enough and a limit of 0 fails as
    // soon as one is found.
    EXPECT_TRUE(check_submodule_depth(drivers, repo.path(), 1));
    auto too_deep = check_submodule_depth(drivers, repo.path(), 0);
    ASSERT_FALSE(too_deep);
    EXPECT_EQ(too_deep.error().message, "its submodules are nested too deep to check");
}

}  // namespace
}  // namespace caldrow
