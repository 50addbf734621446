/*
 * Drives the commands that report a repository's state, and the clone command, through the
 * fixture's ok and call, and compares the JSON they answer with. Each test first shapes a real
 * repository with git and then asks for changes or a summary. The expected values separate three
 * outcomes: a folder outside a repository is a normal reply with isRepo false, a git that fails or
 * hangs is an error, and long results are cut with a flag set. The cutting of diff text is also
 * tested on its own, without a repository.
 */
#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "git/repo.h"

#include "support/git_command_test.h"

namespace caldrow {
namespace {

using testing::GitCommandTest;
using testing::GitRepo;
namespace fs = std::filesystem;

// Keeps the order of the reply, so a caller that compares the list directly also checks the order.
std::vector<std::pair<std::string, std::string>> files_of(const Json& changes) {
    std::vector<std::pair<std::string, std::string>> files;
    for (const auto& file : changes["files"]) files.emplace_back(file["status"], file["path"]);
    return files;
}

TEST_F(GitCommandTest, ChangesReportNamesVerbatimWithTheirDiffs) {
    repo.write("old name.txt", "one\ntwo\nthree\n");
    // The length is given because the literal starts with a NUL, where a plain C string would end.
    // That NUL is also what makes git treat the file as binary.
    repo.write("pic.bin", std::string("\0\1\2", 3));
    repo.commit_all("files");
    repo.git({"mv", "old name.txt", "new name.txt"});
    repo.write("pic.bin", std::string("\0\1\3", 3));
    // Names that git would quote, take for an option or print like a rename arrow; each has to
    // come back byte for byte.
    const std::vector<std::string> odd = {"tab\there", "say \"hi\"", "-dash", "naïve ü", "a -> b"};
    for (const auto& name : odd) repo.write(name, "x\n");

    const Json changes = ok("git_changes", Json::object());
    EXPECT_EQ(changes["isRepo"], true);
    EXPECT_EQ(changes["branch"], "main");
    EXPECT_EQ(changes["root"], fs::canonical(repo.path()).string());
    const auto files = files_of(changes);
    std::vector<std::pair<std::string, std::string>> expected = {{"R ", "new name.txt"}, {" M", "pic.bin"}};
    for (const auto& name : odd) expected.emplace_back("??", name);
    // Sorting starts at the third entry: the two tracked files must come first and in this order,
    // while the order of the untracked ones is left open.
    std::sort(expected.begin() + 2, expected.end(), [](auto& a, auto& b) { return a.second < b.second; });
    auto sorted = files;
    std::sort(sorted.begin() + 2, sorted.end(), [](auto& a, auto& b) { return a.second < b.second; });
    EXPECT_EQ(sorted, expected);
    const std::string diff = changes["diff"];
    EXPECT_NE(diff.find("rename to new name.txt"), std::string::npos);
    EXPECT_NE(diff.find("Binary files a/pic.bin and b/pic.bin differ"), std::string::npos);
    EXPECT_NE(diff.find("+++ b/a -> b"), std::string::npos);
    // Without "sides" there is one combined diff, and the staged one is null rather than an empty
    // string.
    EXPECT_EQ(changes["stagedDiff"], nullptr);
    EXPECT_EQ(changes["diffTruncated"], false);

    const Json sides = ok("git_changes", {{"sides", true}});
    EXPECT_NE(sides["stagedDiff"].get<std::string>().find("rename from old name.txt"), std::string::npos);
    EXPECT_NE(sides["unstagedDiff"].get<std::string>().find("+++ b/naïve ü"), std::string::npos);
    // The rename is staged, so it belongs to the staged side alone.
    EXPECT_EQ(sides["unstagedDiff"].get<std::string>().find("rename"), std::string::npos);
}

TEST_F(GitCommandTest, ChangesOfARepositoryWithoutCommitsAndOfOtherFolders) {
    const fs::path fresh = dir.path() / "fresh";
    fs::create_directories(fresh);
    testing::git_in(fresh, {"init", "-q", "-b", "main"});
    std::ofstream(fresh / "a.txt") << "alpha\n";
    testing::git_in(fresh, {"add", "a.txt"});
    const Json changes = ok("git_changes", {{"cwd", fresh.string()}});
    // With no commit there is no HEAD to compare with, yet the staged file must still be listed
    // and its lines shown as added.
    EXPECT_EQ(files_of(changes), (std::vector<std::pair<std::string, std::string>>{{"A ", "a.txt"}}));
    EXPECT_NE(changes["diff"].get<std::string>().find("+alpha"), std::string::npos);

    const fs::path plain = dir.path() / "plain";
    fs::create_directories(plain);
    const Json none = ok("git_changes", {{"cwd", plain.string()}});
    // An existing folder without a repository is a normal answer, whereas a folder that doesn't
    // exist is an error.
    EXPECT_EQ(none["isRepo"], false);
    EXPECT_EQ(none["root"], nullptr);
    EXPECT_EQ(call("git_changes", {{"cwd", (dir.path() / "missing").string()}}).error(),
              "not a directory: " + (dir.path() / "missing").string());
}

TEST_F(GitCommandTest, AStatusThatFailsIsAnErrorNotACleanTree) {
    repo.write("README.md", "changed\n");
    // Overwriting the index makes git's status fail. An empty file list here would look just like
    // a tree without changes, so the reply has to be an error that carries git's complaint about
    // the index.
    std::ofstream(repo.path() / ".git" / "index", std::ios::binary) << "garbage that is no index";
    const auto reply = call("git_changes", Json::object());
    ASSERT_FALSE(reply.ok);
    EXPECT_NE(reply.error().find("index"), std::string::npos) << reply.error();
}

// A git that never answers is reported as one that timed out, never as a folder outside a
// repository, wherever a failing git would otherwise mean that.
TEST_F(GitCommandTest, AGitThatHangsIsNoFolderOutsideARepository) {
    testing::HangingGit hanging(dir.path() / "bin");
    const std::string timed_out = "git took longer than 1 s here — gave up";

    EXPECT_EQ(call("git_changes", Json::object()).error(), timed_out);
    EXPECT_EQ(call("git_summary", Json::object()).error(), timed_out);
    EXPECT_EQ(call("git_stage", {{"paths", {"README.md"}}}).error(), timed_out);
    EXPECT_EQ(call("session_worktree_create", {{"workspaceId", "ws1"}, {"cwd", cwd()}}).error(), timed_out);
}

TEST_F(GitCommandTest, ChangesCapTheFileListAndTheUntrackedDiffs) {
    // One file more than the list holds: 2001 untracked files give 2000 entries and the truncated
    // flag.
    for (int i = 0; i < 2001; ++i) repo.write(fmt::format("f{:04}.txt", i), "line\n");
    const Json changes = ok("git_changes", Json::object());
    EXPECT_EQ(changes["files"].size(), 2000u);
    EXPECT_EQ(changes["filesTruncated"], true);
    const std::string diff = changes["diff"];
    std::size_t shown = 0;
    // Each untracked file shown in the diff has one such header line, so the count is the number
    // of files whose content was included: 40 of the 2001.
    for (auto at = diff.find("new file mode"); at != std::string::npos; at = diff.find("new file mode", at + 1)) ++shown;
    EXPECT_EQ(shown, 40u);
}

TEST(TruncateDiff, CutsAfterTheLastLineEnd) {
    // 21 bytes with a limit of 15: the last line end within the limit is at index 10, so 11 bytes
    // stay and the half line after it goes.
    std::string text = std::string(10, 'a') + "\n" + std::string(10, 'b');
    EXPECT_TRUE(truncate_diff(text, 15));
    EXPECT_EQ(text, std::string(10, 'a') + "\n");
    std::string small = "short\n";
    EXPECT_FALSE(truncate_diff(small, 15));
    // Three bytes with a limit of two and no line end to cut at, so the cut moves back to the
    // start of the character instead of leaving half of it.
    std::string accent = "aé";  // the cut falls inside "é"
    EXPECT_TRUE(truncate_diff(accent, 2));
    EXPECT_EQ(accent, "a");
}

TEST_F(GitCommandTest, SummaryReadsBranchCountsAndUpstream) {
    const fs::path bare = dir.path() / "remote.git";
    testing::git_in(dir.path(), {"init", "-q", "--bare", bare.string()});
    EXPECT_EQ(ok("git_summary", Json::object())["ahead"], nullptr);  // no upstream yet
    repo.git({"remote", "add", "origin", bare.string()});
    repo.git({"push", "-q", "-u", "origin", "main"});
    repo.write("b.txt", "b\n");
    repo.commit_all("ahead one");
    // The name with a blank makes sure a rename counts as one change, however its two paths are
    // written.
    repo.git({"mv", "README.md", "READ ME.md"});
    repo.write("new.txt", "n\n");

    Json summary = ok("git_summary", Json::object());
    // Two changes are the staged rename and the untracked file; ahead is 1 for the commit made
    // after the push.
    EXPECT_EQ(summary, Json::parse(R"({"isRepo":true,"branch":"main","changed":2,"ahead":1,"behind":0})"));

    repo.git({"checkout", "-q", "--detach"});
    EXPECT_EQ(ok("git_summary", Json::object())["branch"], nullptr);
    // On a detached HEAD the two commands differ: the summary has no branch, the changes name it
    // "HEAD".
    EXPECT_EQ(ok("git_changes", Json::object())["branch"], "HEAD");
    const Json outside = ok("git_summary", {{"cwd", dir.path().string()}});
    EXPECT_EQ(outside, Json::parse(R"({"isRepo":false,"branch":null,"changed":0,"ahead":null,"behind":null})"));
}

TEST_F(GitCommandTest, CloneNamesTheFolderFromTheUrl) {
    const fs::path parent = dir.path() / "clones";
    // The blanks and the trailing slash have to go before the last path segment can give the
    // folder name "repo".
    const std::string url = "  " + repo.path().string() + "/ ";
    EXPECT_EQ(ok("git_clone", {{"url", url}, {"parent", parent.string()}}), (parent / "repo").string());
    EXPECT_TRUE(fs::exists(parent / "repo" / "README.md"));

    struct Case {
        std::string url, parent, error;
    };
    // The first three are refused as URLs; a leading dash would otherwise reach git as an option.
    // The next two are URLs whose last segment leaves no usable folder name. The "already exists"
    // case depends on the clone made above, so it can't run before it. The last three show that
    // the parent is trimmed and must be absolute, and that a "~other" form isn't expanded.
    const Case cases[] = {
        {"-upload-pack=x", parent.string(), "not a repository URL: \"-upload-pack=x\""},
        {"a b", parent.string(), "not a repository URL: \"a b\""},
        {"", parent.string(), "not a repository URL: \"\""},
        {"https://host/team/..", parent.string(), "can't tell the folder name from that URL"},
        {"https://host/.git", parent.string(), "can't tell the folder name from that URL"},
        {repo.path().string(), parent.string(), (parent / "repo").string() + " already exists"},
        {repo.path().string(), " rel/x ", "not an absolute path: \"rel/x\""},
        {repo.path().string(), "~other/x", "not an absolute path: \"~other/x\""},
        {repo.path().string(), "", "not an absolute path: \"\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(call("git_clone", {{"url", c.url}, {"parent", c.parent}}).error(), c.error) << c.url;
    }
}

}  // namespace
}  // namespace caldrow
