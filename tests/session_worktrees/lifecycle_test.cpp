// Session worktrees on real repositories: created, reviewed, merged and removed.
#include <sys/stat.h>

#include <cstdlib>

#include "session_worktrees/branch.h"
#include "session_worktrees/copy.h"
#include "session_worktrees/create.h"
#include "git/worktree.h"
#include "session_worktrees/merge.h"
#include "session_worktrees/review.h"
#include "support/git_command_test.h"

namespace caldrow::session_worktrees {
namespace {

namespace fs = std::filesystem;
using testing::git_in;

// A slug is lower-case ASCII with one hyphen between words, at most 40 characters long. Accented
// letters fold, some to two letters (æ to ae, ß to ss), and text with nothing to fold to gives an
// empty slug.
TEST(BranchSlug, FoldsAccentsAndKeepsWithinForty) {
    EXPECT_EQ(branch_slug("Add dark mode!"), "add-dark-mode");
    EXPECT_EQ(branch_slug("Ærøskøbing straße"), "aeroskobing-strasse");
    EXPECT_EQ(branch_slug("Café crème"), "cafe-creme");
    EXPECT_EQ(branch_slug("日本語"), "");
    // A single word longer than the limit has no earlier hyphen to cut at, so it is cut at exactly
    // 40.
    EXPECT_EQ(branch_slug(std::string(45, 'x') + " y"), std::string(40, 'x'));
    // Four words of ten with three hyphens make 43 characters, so the limit falls inside the
    // fourth word. The slug ends at the last whole word instead, which leaves 32.
    EXPECT_EQ(branch_slug("aaaaaaaaaa bbbbbbbbbb cccccccccc dddddddddd e"), "aaaaaaaaaa-bbbbbbbbbb-cccccccccc");
}

// A pattern without a folder matches at any depth, `*` stays within one folder, and `**` stands
// for zero or more folders. A leading `./` doesn't tie the pattern to the top. Unlike in
// gitignore, square brackets are plain characters, so a file really named `[x].txt` can be chosen.
TEST(CopyPatterns, MatchLikeGitignoreLines) {
    EXPECT_TRUE(pattern_matches("**/secrets.json", "secrets.json"));
    EXPECT_TRUE(pattern_matches("**/secrets.json", "a/b/secrets.json"));
    EXPECT_TRUE(pattern_matches("secrets.json", "a/b/secrets.json"));
    EXPECT_TRUE(pattern_matches("a/*.json", "a/x.json"));
    EXPECT_FALSE(pattern_matches("a/*.json", "a/b/x.json"));
    EXPECT_TRUE(pattern_matches("a/**/x.json", "a/x.json"));
    EXPECT_TRUE(pattern_matches("a/**/x.json", "a/b/c/x.json"));
    EXPECT_TRUE(pattern_matches("./.env.*", "sub/.env.local"));
    EXPECT_FALSE(pattern_matches(".env.*", ".envrc"));
    EXPECT_TRUE(pattern_matches("[x].txt", "[x].txt"));
    EXPECT_FALSE(pattern_matches("[x].txt", "x.txt"));
}

// Each file that isn't copied is reported with its reason, and the copying goes on with the
// others. The destination has one file and one linked folder in the way, and the source has one
// thing that isn't a regular file.
TEST(CopyIntoWorktree, NeverWritesThroughLinksOrOverFiles) {
    testing::TempHome home;
    testing::TempDir dir;
    testing::GitRepo repo{dir.path() / "src"};
    const fs::path dest = dir.path() / "dest";
    fs::create_directories(dest / "taken");
    fs::create_directories(dir.path() / "elsewhere");
    fs::create_directory_symlink(dir.path() / "elsewhere", dest / "linked");
    std::ofstream(dest / "here.env") << "mine";
    // A committed file in each folder makes git track the folder, so the .env files written after
    // the commit are untracked files inside known folders.
    for (const char* folder : {"taken", "linked", "ok"}) repo.write(std::string(folder) + "/tracked", "");
    repo.commit_all("folders");
    repo.write("taken/x.env", "t");
    repo.write("linked/y.env", "l");
    repo.write("here.env", "theirs");
    repo.write("ok/z.env", "z");
    // Opening a fifo to read blocks until something writes to it, and nothing does here, so a copy
    // that tried to read it would hang.
    ASSERT_EQ(mkfifo((repo.path() / "ok" / "pipe.env").c_str(), 0600), 0);

    const auto report = copy_into_worktree(repo.path().string(), dest.string(), {"*.env", "ok/pipe.env"});
    EXPECT_EQ(report.copied, (std::vector<std::string>{"ok/z.env", "taken/x.env"}));
    EXPECT_EQ(report.skipped, (std::vector<std::string>{"here.env (already there)", "linked/y.env (a folder on its way is a link)",
                                                       "ok/pipe.env (not a file)"}));
    // A copy that followed `linked` would have put the file here, outside the destination.
    EXPECT_FALSE(fs::exists(dir.path() / "elsewhere" / "y.env"));
    std::ifstream mine(dest / "here.env");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(mine), {}), "mine");
    // No patterns means nothing is copied, not everything.
    EXPECT_TRUE(copy_into_worktree(repo.path().string(), dest.string(), {}).copied.empty());
}

// Runs the session worktree commands on the fixture's repository. The sessions made through
// create() belong to workspace ws1, which the status checks ask for by name.
class SessionWorktreeTest : public testing::GitCommandTest {
protected:
    // Gives only the record. A test that needs the copied and skipped files or the setup result
    // calls the command itself.
    Json create(const std::string& title) {
        return ok("session_worktree_create", {{"workspaceId", "ws1"}, {"cwd", cwd()}, {"title", title}})["worktree"];
    }
    std::string git_at(const std::string& folder, const std::vector<std::string>& args) {
        return git_in(folder, args);
    }
    // Stages everything in the folder, so any other uncommitted file there goes into the same
    // commit.
    void commit_in(const std::string& folder, const std::string& file, const std::string& text) {
        std::ofstream(fs::path(folder) / file) << text;
        git_in(folder, {"add", "-A"});
        git_in(folder, {"commit", "-q", "-m", "change " + file});
    }
    Json review(const std::string& id) { return ok("session_worktree_review", {{"ids", {id}}})[0]; }
};

// The new folder gets chosen ignored files from the repository. .envrc and local/.env are ignored
// by git too, yet they are neither copied nor listed as skipped, while a link that would have been
// chosen is listed.
TEST_F(SessionWorktreeTest, CreateMakesABranchAFolderAndCopiesChosenFiles) {
    repo.write(".gitignore", ".env*\nlocal/\n");
    repo.commit_all("ignore");
    repo.write(".env", "SECRET=1\n");
    repo.write(".env.local", "L=1\n");
    repo.write(".envrc", "no\n");
    repo.write("local/.env", "deep\n");
    // An unusual mode, so that finding it on the copy shows that the permission bits came along
    // and are not just the defaults for a new file.
    chmod((repo.path() / ".env.local").c_str(), 0750);
    fs::create_symlink("/etc/passwd", repo.path() / ".env.link");

    const Json made = ok("session_worktree_create", {{"workspaceId", "ws1"}, {"cwd", cwd()}, {"title", "Add dark mode!"}});
    const Json& w = made["worktree"];
    EXPECT_EQ(w["branch"], "caldrow/add-dark-mode");
    EXPECT_EQ(w["base"], "main");
    EXPECT_EQ(w["title"], "Add dark mode!");
    // The folder is a sibling of the repository: its name, two hyphens, then the branch with its
    // slash turned into a hyphen.
    EXPECT_EQ(w["path"], (dir.path() / "repo--caldrow-add-dark-mode").string());
    EXPECT_EQ(made["copied"], Json::array({".env", ".env.local"}));
    EXPECT_EQ(made["skipped"], Json::array({".env.link (a link)"}));
    EXPECT_EQ(made["setup"], nullptr);
    struct stat st {};
    ASSERT_EQ(stat((w["path"].get<std::string>() + "/.env.local").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0750u);
    EXPECT_EQ(git_at(w["path"], {"symbolic-ref", "--short", "HEAD"}), "caldrow/add-dark-mode\n");
    EXPECT_EQ(ok("session_worktree_list", Json::object()).size(), 1u);

    // The branch of the first session still exists, so the same title gets a numbered name rather
    // than an error.
    EXPECT_EQ(create("Add dark mode!")["branch"], "caldrow/add-dark-mode-2");
    const Json untitled = create("  ");
    // A blank title gives no slug, so the name is built from the first six characters of the
    // record's id, and the record has no title key at all.
    EXPECT_EQ(untitled["branch"], "caldrow/chat-" + untitled["id"].get<std::string>().substr(0, 6));
    EXPECT_FALSE(untitled.contains("title"));
}

// Each refusal has its own message, and the cases go from bad arguments to repositories in a state
// that offers no base branch.
TEST_F(SessionWorktreeTest, CreateRefusesWhatItCannotBranchFrom) {
    const auto error = [&](const Json& args) { return call("session_worktree_create", args).error(); };
    EXPECT_EQ(error({{"workspaceId", "a b"}, {"cwd", cwd()}}), "invalid workspace id: \"a b\"");
    EXPECT_EQ(error({{"workspaceId", "ws"}, {"cwd", ""}}), "There's no folder at .");
    // This folder contains the repository but isn't inside one.
    EXPECT_EQ(error({{"workspaceId", "ws"}, {"cwd", dir.path().string()}}), "This folder isn't a git repository.");
    repo.git({"checkout", "-q", "--detach"});
    EXPECT_EQ(error({{"workspaceId", "ws"}, {"cwd", cwd()}}),
              "The repo isn't on a branch (a detached HEAD) — check one out first.");
    const fs::path fresh = dir.path() / "fresh";
    // A fresh repository is on main by name, but main points to no commit until the first one is
    // made. This is a different case from the detached HEAD above, so it needs its own check.
    fs::create_directories(fresh);
    git_in(fresh, {"init", "-q", "-b", "main"});
    EXPECT_EQ(error({{"workspaceId", "ws"}, {"cwd", fresh.string()}}),
              "The repo has no commits yet — commit something first.");
}

// The session has two commits and one untracked file, and main has moved on by one commit, so each
// count has a different source.
TEST_F(SessionWorktreeTest, ReviewCountsCommitsChangesAndLines) {
    const Json w = create("work");
    const std::string path = w["path"], id = w["id"];
    commit_in(path, "a.txt", "1\n2\n");
    commit_in(path, "b.txt", "3\n");
    repo.write("base.txt", "b\n");
    repo.commit_all("base moves");
    // The last line has no newline at its end and still counts as a line.
    std::ofstream(fs::path(path) / "new.txt") << "x\ny\nz";

    const Json r = review(id);
    EXPECT_EQ(r["ahead"], 2);
    EXPECT_EQ(r["behind"], 1);
    EXPECT_EQ(r["dirty"], 1);
    EXPECT_EQ(r["dirtySample"], Json::array({"new.txt"}));
    // a.txt, b.txt and the untracked new.txt. base.txt is absent because main's own later commit
    // is not a change of the session.
    EXPECT_EQ(r["files"], 3);
    // Two lines in a.txt, one in b.txt and three in new.txt.
    EXPECT_EQ(r["insertions"], 6);
    EXPECT_EQ(r["baseExists"], true);
    EXPECT_EQ(r["lastCommitAt"], 1767323045000);
    EXPECT_EQ(r["error"], nullptr);
    EXPECT_EQ(ok("session_worktree_review", {{"ids", {id, "unknown", id}}}).size(), 2u);

    const Json status = ok("session_worktree_status", {{"workspaceId", "ws1"}});
    ASSERT_EQ(status.size(), 1u);
    // The status counts uncommitted changes only, so the two commits don't show here.
    EXPECT_EQ(status[0]["changes"], 1);
    EXPECT_EQ(ok("session_worktree_status", {{"workspaceId", "nobody"}}), Json::array());
}

TEST_F(SessionWorktreeTest, AReviewWhoseGitHangsSaysSoRatherThanThatTheBaseIsGone) {
    const Json w = create("work");
    // The lambda ends the life of the hanging git as soon as the review is back, so it can't
    // disturb the checks or the fixture's clean-up.
    const Json r = [&] {
        testing::HangingGit hanging(dir.path() / "bin");
        return review(w["id"]);
    }();
    EXPECT_EQ(r["error"], "git took longer than 1 s here — gave up");
    // The folder is still reported as there: a git that gives no answer is no proof that something
    // is missing.
    EXPECT_EQ(r["exists"], true);
}

// Walks through the refusals in turn, clearing the cause of one to reach the next: unknown id, no
// commits, changes in the session's folder, changes in the base's folder, and conflicts.
TEST_F(SessionWorktreeTest, MergeRefusesWhatWouldLoseWork) {
    const Json w = create("x");
    const std::string path = w["path"], id = w["id"];
    const auto error = [&] { return call("session_worktree_merge", {{"id", id}}).error(); };
    EXPECT_EQ(call("session_worktree_merge", {{"id", "nope"}}).error(), "That worktree isn't known any more.");
    EXPECT_EQ(error(), "Nothing to merge — caldrow/x has no commits main doesn't.");
    commit_in(path, "a.txt", "theirs\n");
    std::ofstream(fs::path(path) / "u1") << "1";
    std::ofstream(fs::path(path) / "u2") << "2";
    EXPECT_EQ(error(), "It has 2 uncommitted changes — commit them in Review first.");
    fs::remove(fs::path(path) / "u2");
    EXPECT_EQ(error(), "It has 1 uncommitted change — commit them in Review first.");
    fs::remove(fs::path(path) / "u1");

    // main is checked out in the repository's folder, so a merge would have to update files there,
    // and this edit could be lost.
    repo.write("README.md", "edited in main\n");
    EXPECT_EQ(error(), "main has 1 uncommitted change in " + shortened_path(cwd(), home.path().string()) +
                           " — commit or stash them first.");
    repo.git({"checkout", "-q", "README.md"});
    // Both sides add the same five names with different text, so each one conflicts. The message
    // names the first three and counts the other two.
    for (const char* name : {"a.txt", "b", "c", "d", "e"}) {
        commit_in(path, name, std::string("session ") + name + "\n");
        repo.write(name, std::string("main ") + name + "\n");
    }
    repo.commit_all("main side");
    EXPECT_EQ(error(), "caldrow/x conflicts with main in a.txt, b, c and 2 more — nothing was changed.");
    // The conflict was found without leaving merge markers or a half-done merge in the folder
    // where main is checked out.
    EXPECT_EQ(repo.git({"status", "--porcelain"}), "");
}

// The two counts differ on purpose: an edit inside a submodule is one change for the status, under
// the submodule's own path, and none for the review, since committing in the outer repository
// wouldn't record it.
TEST_F(SessionWorktreeTest, AChangeInsideASubmoduleCountsForStatusNotForReview) {
    testing::GitRepo sub(dir.path() / "sub");
    // Git by default refuses to clone a submodule from a local path, so the setting allows it for
    // this one command.
    repo.git({"-c", "protocol.file.allow=always", "submodule", "add", "-q", sub.path().string(), "lib"});
    repo.commit_all("submodule");
    repo.write("lib/README.md", "changed inside\n");
    // The record is made by hand with the repository itself as the worktree's folder, and main as
    // both branch and base, so no session has to be created.
    SessionWorktree record{"w", "ws1", cwd(), cwd(), "main", "main", std::nullopt, 0};
    auto status = worktree_status_entry(worktree_info_of(record));
    ASSERT_TRUE(status) << status.error().message;
    EXPECT_EQ(status->changes, 1u);
    EXPECT_EQ(status->sample, std::vector<std::string>{"lib"});
    EXPECT_EQ(ahead_behind_review(record).dirty, 0u);
}

// The home must match whole folder names from the start of the path: /home/user2 begins with the
// letters of /home/u but is another folder. A slash at the end of the home makes no difference.
TEST(ShortenedPath, ReplacesTheHomeOnlyWhereItLeads) {
    EXPECT_EQ(shortened_path("/home/u/src/app", "/home/u"), "~/src/app");
    EXPECT_EQ(shortened_path("/home/u", "/home/u/"), "~");
    EXPECT_EQ(shortened_path("/home/user2/app", "/home/u"), "/home/user2/app");
    EXPECT_EQ(shortened_path("/srv/home/u/app", "/home/u"), "/srv/home/u/app");
}

TEST_F(SessionWorktreeTest, MergeIntoTheCheckedOutBaseThenRemove) {
    const Json w = create("feature");
    const std::string path = w["path"], id = w["id"];
    commit_in(path, "f.txt", "feature\n");
    // A commit on main that the session lacks rules out a fast-forward, so a merge commit has to
    // be made.
    repo.write("m.txt", "main\n");
    repo.commit_all("main moves");

    const Json merged = ok("session_worktree_merge", {{"id", id}});
    EXPECT_EQ(merged["into"], cwd());
    EXPECT_EQ(merged["commits"], 1);
    // The merge reached the files in the checked-out folder, not just the branch.
    EXPECT_EQ(read("f.txt"), "feature\n");
    EXPECT_EQ(repo.git({"log", "-1", "--format=%s%n%P"}).find("Merge branch 'caldrow/feature' into main\n"), 0u);

    // Neither flag has to force anything here: the folder is clean and the branch's commits are
    // already in main.
    ok("session_worktree_remove", {{"id", id}, {"deleteBranch", true}, {"discard", false}});
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(repo.git({"branch", "--list", "caldrow/*"}), "");
    EXPECT_EQ(ok("session_worktree_list", Json::object()), Json::array());
    EXPECT_EQ(call("session_worktree_remove", {{"id", id}, {"deleteBranch", true}, {"discard", false}}).error(),
              "That worktree isn't known any more.");
}

// With the base checked out in no folder there are no files to update, so the merge only moves the
// branch, and `into` is null.
TEST_F(SessionWorktreeTest, MergeMovesABaseCheckedOutNowhere) {
    const Json ff = create("ff");
    commit_in(ff["path"], "ff.txt", "ff\n");
    const Json other = create("other");
    commit_in(other["path"], "o.txt", "o\n");
    repo.git({"checkout", "-q", "--detach"});

    const Json fast = ok("session_worktree_merge", {{"id", ff["id"]}});
    EXPECT_EQ(fast["into"], nullptr);
    // main hadn't moved since the session began, so it goes straight to the session's tip with no
    // merge commit.
    EXPECT_EQ(repo.git({"rev-parse", "main"}), repo.git({"rev-parse", "caldrow/ff"}));

    // main now has the ff commit, which this branch lacks, so the same command must make a real
    // merge, with the session's tip as second parent.
    ok("session_worktree_merge", {{"id", other["id"]}});
    EXPECT_EQ(repo.git({"log", "-1", "--format=%s", "main"}), "Merge branch 'caldrow/other' into main\n");
    EXPECT_EQ(repo.git({"rev-parse", "main^2"}), repo.git({"rev-parse", "caldrow/other"}));
    EXPECT_NE(repo.git({"reflog", "-1", "main"}).find("caldrow: merge caldrow/other"), std::string::npos);
}

// The reads the program makes by itself (the review's refresh, the status, the changes and the
// summary) run none of the programs a repository's own configuration names: a cloned repository
// could name anything there.
TEST_F(SessionWorktreeTest, BackgroundReadsRunNoProgramTheRepositoryNames) {
    const Json w = create("signed");
    const std::string path = w["path"], id = w["id"];
    commit_in(path, "a.txt", "1\n");
    // The branch's tip carries a signature, so showing it would ask gpg to check it.
    std::string commit = git_at(path, {"cat-file", "commit", "HEAD"});
    const auto body = commit.find("\n\n");
    // body is the first newline of the blank line that ends the commit's headers, so inserting one
    // past it makes the signature the last header. Its continuation lines must begin with a space.
    commit.insert(body + 1, "gpgsig -----BEGIN PGP SIGNATURE-----\n \n iQEzBAABCAAdFiEE\n -----END PGP SIGNATURE-----\n");
    std::ofstream(dir.path() / "signed-commit") << commit;
    const std::string signed_id = git_at(path, {"hash-object", "-t", "commit", "-w", (dir.path() / "signed-commit").string()});
    // The first 40 characters are the object id without the newline git prints. HEAD leads to the
    // session's branch, so the branch itself moves, and as the signed commit has the same tree the
    // folder stays unmodified.
    git_at(path, {"update-ref", "HEAD", signed_id.substr(0, 40)});
    // Both folders need an uncommitted edit, or there would be no difference to hand to a
    // configured diff program.
    std::ofstream(fs::path(path) / "a.txt") << "1\n2\n";
    repo.write("README.md", "changed\n");

    const fs::path marker = dir.path() / "ran";
    const fs::path program = dir.path() / "configured-program";
    // Each run appends its name and arguments to the marker, so the file exists only if something
    // ran, and a failure can show what it was.
    std::ofstream(program) << "#!/bin/sh\necho \"$0 $*\" >> '" << marker.string() << "'\n";
    fs::permissions(program, fs::perms::owner_all);
    for (const auto& [key, value] : std::vector<std::pair<std::string, std::string>>{
             {"log.showSignature", "true"},
             {"gpg.program", program.string()},
             {"core.fsmonitor", program.string()},
             {"diff.external", program.string()},
             {"diff.conv.textconv", program.string()}}) {
        // Set only after the setup is done, as the setup's own git commands could otherwise run
        // the program and leave the marker. Worktrees share this configuration, so it holds in
        // both folders.
        repo.git({"config", key, value});
    }
    repo.write(".git/info/attributes", "*.txt diff=conv\n*.md diff=conv\n");

    // A time came back, so the signed commit was really read. A review that failed early would
    // leave no marker either.
    EXPECT_NE(review(id)["lastCommitAt"], nullptr);
    ok("session_worktree_status", {{"workspaceId", "ws1"}});
    for (const std::string& folder : {cwd(), path}) {
        EXPECT_EQ(ok("git_changes", {{"cwd", folder}, {"sides", true}})["isRepo"], true);
        EXPECT_EQ(ok("git_summary", {{"cwd", folder}})["isRepo"], true);
    }
    std::ifstream ran(marker);
    EXPECT_FALSE(fs::exists(marker)) << std::string(std::istreambuf_iterator<char>(ran), {});
    // The signature is there to be seen: git run as the user shows it.
    git_at(path, {"log", "-1", "--format=%ct"});
    // Without this, the check above would also pass if the configuration had never taken effect.
    EXPECT_TRUE(fs::exists(marker));
}

// A git on PATH that moves a branch just as the trial merge starts, the way another program
// could while the merge runs.
class MovingGit {
public:
    // Puts the script's folder first on PATH, so every git started by name from here on goes
    // through it. `to` must name a commit already in the repository.
    MovingGit(const fs::path& folder, const std::string& repo, const std::string& ref, const std::string& to)
        : previous_(std::getenv("PATH")) {
        fs::create_directories(folder);
        const auto real = testing::git_in(repo, {"--exec-path"});
        std::ofstream script(folder / "git");
        // The spaces around the arguments let merge-tree match only as a whole word. `command -p`
        // looks git up on the system's default path, so the script doesn't call itself, and the
        // last line hands over to the usual git with the old PATH. A second merge-tree would only
        // set the same value again.
        script << "#!/bin/sh\ncase \" $* \" in *\" merge-tree \"*) " << "command -p git -C '" << repo
               << "' update-ref " << ref << " " << to << " ;; esac\nPATH='" << previous_ << "' exec git \"$@\"\n";
        // The text must be on disk before git is first called, and Linux can refuse to run a file
        // that is still open for writing.
        script.close();
        fs::permissions(folder / "git", fs::perms::owner_all);
        setenv("PATH", (folder.string() + ":" + previous_).c_str(), 1);
    }
    ~MovingGit() { setenv("PATH", previous_.c_str(), 1); }

private:
    std::string previous_;
};

TEST_F(SessionWorktreeTest, ABranchThatMovesDuringTheMergeLosesNothing) {
    const Json w = create("x");
    const std::string path = w["path"], id = w["id"];
    commit_in(path, "reviewed.txt", "r\n");
    const std::string reviewed = git_at(path, {"rev-parse", "HEAD"});
    commit_in(path, "late.txt", "late\n");
    const std::string late = git_at(path, {"rev-parse", "HEAD"});
    // Takes the branch back to the reviewed commit. The late one stays in the object store, where
    // the script can point the branch at it during the merge.
    git_at(path, {"reset", "-q", "--hard", "HEAD~1"});
    repo.git({"checkout", "-q", "--detach"});
    {
        // The session branch gains a commit once both ends were read: only the reviewed one goes in.
        MovingGit moving(dir.path() / "bin", cwd(), "refs/heads/caldrow/x", late.substr(0, 40));
        ok("session_worktree_merge", {{"id", id}});
    }
    // The merge used the commit id it had read at the start. Had it looked up the branch name
    // again, the late commit would have gone in unseen.
    EXPECT_EQ(repo.git({"rev-parse", "main"}), reviewed);
    // The late commit is not in main, so the branch is not deleted as merged.
    ok("session_worktree_remove", {{"id", id}, {"deleteBranch", false}, {"discard", true}});
    // Removing the worktree dropped its record, so the branch deletion gets one made by hand.
    SessionWorktree record{"r", "ws1", cwd(), path, "caldrow/x", "main", std::nullopt, 0};
    EXPECT_EQ(delete_session_branch(record, false).error().message,
              "caldrow/x has commits main doesn't — the branch was kept.");
    EXPECT_EQ(repo.git({"rev-parse", "caldrow/x"}), late);
}

TEST_F(SessionWorktreeTest, ABaseThatMovesDuringTheMergeIsNotOverwritten) {
    const Json w = create("x");
    commit_in(w["path"], "s.txt", "s\n");
    repo.write("m.txt", "m\n");
    // Makes the commit that main will jump to, then takes main back, so that it exists before the
    // merge starts.
    repo.commit_all("ahead of time");
    const std::string moved = repo.git({"rev-parse", "HEAD"});
    repo.git({"reset", "-q", "--hard", "HEAD~1"});
    repo.git({"checkout", "-q", "--detach"});
    MovingGit moving(dir.path() / "bin", cwd(), "refs/heads/main", moved.substr(0, 40));
    const auto reply = call("session_worktree_merge", {{"id", w["id"]}});
    EXPECT_FALSE(reply.ok);
    // Merging from the old main would have fast-forwarded to the session's commit and dropped this
    // one. The command fails instead and leaves main where the other program put it.
    EXPECT_EQ(repo.git({"rev-parse", "main"}), moved);
}

TEST_F(SessionWorktreeTest, RemoveKeepsChangesUnlessDiscarded) {
    const Json w = create("x");
    const std::string path = w["path"], id = w["id"];
    commit_in(path, "a.txt", "a\n");
    std::ofstream(fs::path(path) / "a.txt") << "edited\n";
    const auto refused = call("session_worktree_remove", {{"id", id}, {"deleteBranch", true}, {"discard", false}});
    // Only the beginning is compared, because git's own words follow it.
    EXPECT_EQ(refused.error().find("It has uncommitted changes — commit them in Review first, or discard. git: "), 0u);
    EXPECT_TRUE(fs::exists(path));
    fs::path kept_path = path;
    ok("session_worktree_remove", {{"id", id}, {"deleteBranch", true}, {"discard", true}});
    EXPECT_FALSE(fs::exists(kept_path));
    // The branch had a commit main lacks, so discard gives up unmerged commits as well as the
    // edited file.
    EXPECT_EQ(repo.git({"branch", "--list", "caldrow/*"}), "");
}

}  // namespace
}  // namespace caldrow::session_worktrees
