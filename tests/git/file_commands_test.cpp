/*
 * Drives the commands that stage, unstage, revert and commit whole files, and compares what git's
 * own short status says afterwards. Most tests build a state with plain git calls, run one command
 * through ok or call, and check that just the named files moved. A recurring rule is that naming
 * the new path of a rename covers the old path too. Conflicted files have to keep their conflict,
 * and requests that can't work are refused before the repository is touched.
 */
#include <map>

#include "support/git_command_test.h"

namespace caldrow {
namespace {

using testing::GitCommandTest;
namespace fs = std::filesystem;

// Two letters per file: the first for the index against HEAD, the second for the working tree
// against the index. Unlike the commands under test, this call goes to git directly.
std::string status_of(const testing::GitRepo& repo) { return repo.git({"status", "--porcelain"}); }

TEST_F(GitCommandTest, StageAndUnstageWholeFilesIncludingRenames) {
    repo.write("keep.txt", "k\n");
    repo.commit_all("keep");
    fs::remove(repo.path() / "keep.txt");
    repo.write("-dash", "d\n");
    // The file exists and the name is still refused, because git could read a leading dash as an
    // option.
    EXPECT_EQ(call("git_stage", {{"paths", {"-dash"}}}).error(), "unsafe path: \"-dash\"");
    EXPECT_EQ(call("git_stage", {{"paths", Json::array()}}).error(), "No files given.");
    // The folder is wrong as well, so the answer shows that paths are checked before the folder is
    // looked at.
    EXPECT_EQ(call("git_stage", {{"paths", {"a/../b"}}, {"cwd", "/nowhere"}}).error(), "unsafe path: \"a/../b\"");
    // A deleted file and an unchanged one in the same call: the deletion is staged and the
    // unchanged file does no harm.
    ok("git_stage", {{"paths", {"keep.txt", "README.md"}}});
    EXPECT_EQ(status_of(repo), "D  keep.txt\n?? -dash\n");

    // Clears the index only, so keep.txt stays deleted on disk and shows up as " D" in the status
    // below.
    repo.git({"reset", "-q"});
    repo.git({"mv", "README.md", "MOVED.md"});
    ok("git_unstage", {{"paths", {"MOVED.md"}}});
    // Only MOVED.md was named, but README.md is out of the index's deletions too. With one half
    // left behind the status would show "D  README.md" beside the untracked new name.
    EXPECT_EQ(status_of(repo), " D README.md\n D keep.txt\n?? -dash\n?? MOVED.md\n");
}

TEST_F(GitCommandTest, UnstageInARepositoryWithoutCommitsAndLeavesConflictsAlone) {
    const fs::path fresh = dir.path() / "fresh";
    fs::create_directories(fresh);
    testing::git_in(fresh, {"init", "-q", "-b", "main"});
    std::ofstream(fresh / "a.txt") << "a\n";
    testing::git_in(fresh, {"add", "a.txt"});
    // There is no HEAD to take the old entry from, so unstaging has to drop the entry and leave
    // the file untracked.
    ok("git_unstage", {{"cwd", fresh.string()}, {"paths", {"a.txt"}}});
    EXPECT_EQ(testing::git_in(fresh, {"status", "--porcelain"}), "?? a.txt\n");

    repo.write("c.txt", "base\n");
    repo.commit_all("base");
    repo.git({"checkout", "-q", "-b", "other"});
    repo.write("c.txt", "other\n");
    repo.commit_all("other");
    repo.git({"checkout", "-q", "main"});
    repo.write("c.txt", "main\n");
    repo.commit_all("main");
    // Both branches changed the same line, so the merge stops with a conflict and git exits with a
    // failure that is expected here.
    testing::run_git_allowing_failure(repo.path(), {"merge", "-q", "other"});
    ASSERT_EQ(status_of(repo), "UU c.txt\n");
    // Resetting a conflicted path would replace its conflict stages with HEAD's version and the
    // file would look resolved, so the command succeeds without touching it.
    ok("git_unstage", {{"paths", {"c.txt"}}});
    EXPECT_EQ(status_of(repo), "UU c.txt\n");
}

TEST_F(GitCommandTest, RevertFileUndoesEveryKindOfChange) {
    repo.write("mod.txt", "m\n");
    repo.write("src.txt", "s\n");
    repo.commit_all("files");
    // mod.txt ends up with one change in the index and another on disk, so a revert has to restore
    // both from HEAD.
    repo.write("mod.txt", "changed\n");
    repo.git({"add", "mod.txt"});
    repo.write("mod.txt", "changed again\n");
    repo.write("untracked.txt", "u\n");
    repo.write("added.txt", "a\n");
    repo.git({"add", "added.txt"});
    repo.git({"mv", "src.txt", "dst.txt"});

    // Reverting dst.txt has to bring src.txt back as well, and a file without changes is accepted
    // and left as it is.
    for (const char* path : {"mod.txt", "untracked.txt", "added.txt", "dst.txt", "unchanged.txt"}) {
        ok("git_revert_file", {{"path", path}});
    }
    EXPECT_EQ(status_of(repo), "");
    EXPECT_EQ(read("mod.txt"), "m\n");
    EXPECT_EQ(read("src.txt"), "s\n");
    EXPECT_FALSE(fs::exists(repo.path() / "dst.txt"));
    EXPECT_FALSE(fs::exists(repo.path() / "untracked.txt"));
}

TEST_F(GitCommandTest, CommitEverythingPathsOrWhatIsStaged) {
    // The message is checked before the folder: only blanks and line ends count as no message,
    // even where the folder doesn't exist.
    EXPECT_EQ(call("git_commit", {{"cwd", "/nowhere"}, {"message", " \n "}}).error(), "A commit message is required.");
    EXPECT_EQ(call("git_commit", {{"message", "x"}, {"staged", true}}).error(), "Nothing is staged.");
    EXPECT_EQ(call("git_commit", {{"message", "x"}, {"paths", Json::array()}}).error(), "No files to commit.");
    EXPECT_EQ(call("git_commit", {{"message", "x"}, {"paths", {"a"}}, {"staged", true}}).error(),
              "A commit of what's staged takes no paths.");

    repo.write("sub/a.txt", "a\n");
    // The summary is the first line with text, without its carriage return: "\n\nAdd
    // a\r\n\nbody\n" gives "Add a". Neither paths nor staged is given, so the untracked file is
    // committed too.
    const Json made = ok("git_commit", {{"cwd", (repo.path()).string()}, {"message", "\n\nAdd a\r\n\nbody\n"}});
    EXPECT_EQ(made["summary"], "Add a");
    // Compares as many characters as the reply has, which also leaves out the line feed git
    // prints.
    EXPECT_EQ(made["sha"], repo.git({"rev-parse", "--short", "HEAD"}).substr(0, made["sha"].get<std::string>().size()));
    EXPECT_EQ(repo.git({"log", "-1", "--format=%s"}), "Add a\n");

    repo.git({"mv", "README.md", "INTRO.md"});
    repo.write("other.txt", "o\n");
    repo.git({"add", "other.txt"});
    // Naming the new path commits both halves of the rename, while other.txt, which is staged but
    // not named, stays staged for the next commit.
    ok("git_commit", {{"message", "Rename"}, {"paths", {"INTRO.md"}}});
    EXPECT_EQ(status_of(repo), "A  other.txt\n");
    // R100 is a rename with identical content; a commit of the new path alone would show up as an
    // added file.
    EXPECT_EQ(repo.git({"show", "--name-status", "--format=", "HEAD"}), "R100\tREADME.md\tINTRO.md\n");

    ok("git_commit", {{"message", "Other"}, {"staged", true}});
    EXPECT_EQ(status_of(repo), "");
}

// A clean filter that logs the git command that ran it. Staging and restoring may run it (that
// is what it is for); the status those commands read first must not.
TEST_F(GitCommandTest, UnstageRevertAndCommitOfPathsReadTheirStatusWithFiltersOff) {
    const fs::path log = dir.path() / "filter-runs";
    repo.write(".gitattributes", "spy.txt filter=spy\n");
    repo.write("spy.txt", "s\n");
    repo.write("a.txt", "a\n");
    repo.commit_all("files");
    // The filter's shell reads its parent's command line from /proc, turns the NULs between the
    // arguments into blanks and adds it to the log as one line. The final cat hands the content on
    // unchanged. This needs a system with /proc, such as Linux.
    repo.git({"config", "filter.spy.clean", "tr '\\0' ' ' </proc/$PPID/cmdline >>'" + log.string() + "'; echo >>'" +
                                                log.string() + "'; cat"});
    // The commit comes last: after it HEAD holds "changed", and another round would have nothing
    // to stage.
    const std::vector<std::pair<std::string, Json>> cases = {
        {"git_unstage", {{"paths", {"a.txt"}}}},
        {"git_revert_file", {{"path", "a.txt"}}},
        {"git_commit", {{"message", "Change a"}, {"paths", {"a.txt"}}}},
    };
    for (const auto& [command, args] : cases) {
        repo.write("a.txt", "changed\n");
        repo.git({"add", "a.txt"});
        // spy.txt's content is unchanged but its time is not: git must read it to compare.
        const fs::path spy = repo.path() / "spy.txt";
        fs::last_write_time(spy, fs::last_write_time(spy) + std::chrono::seconds(5));
        // The add above may have run the filter as well; dropping the log leaves only the runs the
        // command causes.
        fs::remove(log);
        ok(command, args);
        std::ifstream runs(log);
        // The blanks around the word match it as a whole argument, since the filter put blanks
        // where the NULs were.
        for (std::string line; std::getline(runs, line);) EXPECT_EQ(line.find(" status "), std::string::npos) << command << ": " << line;
    }
}

TEST_F(GitCommandTest, AHeldIndexLockIsGitsOwnSentence) {
    repo.write("a.txt", "a\n");
    // The file makes git believe another process is writing the index. The command must pass on
    // git's message that names the lock, and not hide it behind a general one.
    std::ofstream(repo.path() / ".git" / "index.lock") << "";
    const auto reply = call("git_stage", {{"paths", {"a.txt"}}});
    ASSERT_FALSE(reply.ok);
    EXPECT_NE(reply.error().find("index.lock"), std::string::npos) << reply.error();
}

}  // namespace
}  // namespace caldrow

namespace caldrow {
namespace {

TEST_F(GitCommandTest, ConflictsTypeChangesAndIntentToAddAreListedAndLeftAlone) {
    // The two branches then change these files against each other: both edit the first, main
    // deletes the second while other edits it, and the third is the other way round. added.txt is
    // new on both sides with different text.
    for (const char* name : {"both.txt", "ours-deleted.txt", "theirs-deleted.txt"}) repo.write(name, "base\n");
    repo.commit_all("base");
    repo.git({"checkout", "-q", "-b", "other"});
    repo.write("both.txt", "other\n");
    repo.write("added.txt", "other\n");
    repo.write("ours-deleted.txt", "other\n");
    fs::remove(repo.path() / "theirs-deleted.txt");
    repo.commit_all("other");
    repo.git({"checkout", "-q", "main"});
    repo.write("both.txt", "main\n");
    repo.write("added.txt", "main\n");
    fs::remove(repo.path() / "ours-deleted.txt");
    repo.write("theirs-deleted.txt", "main\n");
    repo.commit_all("main");
    testing::run_git_allowing_failure(repo.path(), {"merge", "-q", "other"});
    fs::remove(repo.path() / "README.md");
    // A symbolic link in place of a regular file is a type change, which git reports as T and not
    // as M.
    fs::create_symlink("both.txt", repo.path() / "README.md");
    repo.write("later.txt", "l\n");
    // Records the path without its content, so the whole text still counts as unstaged.
    repo.git({"add", "-N", "later.txt"});

    const Json changes = ok("git_changes", {{"sides", true}});
    std::map<std::string, std::string> codes;
    for (const auto& file : changes["files"]) codes[file["path"]] = file["status"];
    EXPECT_EQ(codes, (std::map<std::string, std::string>{{"README.md", " T"},
                                                         {"added.txt", "AA"},
                                                         {"both.txt", "UU"},
                                                         {"later.txt", " A"},
                                                         {"ours-deleted.txt", "DU"},
                                                         {"theirs-deleted.txt", "UD"}}));
    // One per file in the map above: a conflict counts once, not once for each of its stages.
    EXPECT_EQ(ok("git_summary", Json::object())["changed"], 6);

    const std::string before = status_of(repo);
    ok("git_unstage", {{"paths", {"added.txt", "both.txt", "ours-deleted.txt", "theirs-deleted.txt", "later.txt"}}});
    EXPECT_EQ(status_of(repo), before);

    // The intent-to-add file's lines can be staged one by one.
    const auto hunks = hunks_of("later.txt", false);
    ASSERT_EQ(hunks.size(), 1u);
    // The hunk's body is the single line "+l", so its index is 0.
    ok("git_stage_lines", {{"path", "later.txt"}, {"hunk", hunks[0]}, {"lines", {0}}});
    EXPECT_EQ(staged("later.txt"), "l\n");
}

}  // namespace
}  // namespace caldrow
