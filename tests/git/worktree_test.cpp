#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "git/worktree.h"
#include "git/worktree_list.h"
#include "support/git_repo.h"
#include "support/temp_home.h"

namespace caldrow {
namespace {

namespace fs = std::filesystem;
using testing::GitRepo;
using testing::TempDir;
using testing::TempHome;

TEST(WorktreePathForBranch, NamesASiblingFolderAndAvoidsTakenNames) {
    TempDir dir;
    const fs::path root = dir.path() / "app";
    EXPECT_EQ(worktree_path_for_branch(root, "caldrow/fix"), dir.path() / "app--caldrow-fix");
    EXPECT_EQ(worktree_path_for_branch(root.string() + "/", "-a b-"), dir.path() / "app--a-b");
    EXPECT_EQ(worktree_path_for_branch(root, "é.x_y"), dir.path() / "app--.x_y");
    EXPECT_EQ(worktree_path_for_branch(root, "aé/b"), dir.path() / "app--a--b");
    fs::create_directories(dir.path() / "app--caldrow-fix");
    EXPECT_EQ(worktree_path_for_branch(root, "caldrow/fix"), dir.path() / "app--caldrow-fix-2");
    fs::create_directory_symlink(dir.path() / "nowhere", dir.path() / "app--caldrow-fix-2");  // dangling: free
    EXPECT_EQ(worktree_path_for_branch(root, "caldrow/fix"), dir.path() / "app--caldrow-fix-2");
    EXPECT_EQ(worktree_path_for_branch("/", "x"), fs::path("/repo--x"));
}

class WorktreeTest : public ::testing::Test {
protected:
    TempHome home;
    TempDir dir;
    GitRepo repo{dir.path() / "repo"};
};

TEST_F(WorktreeTest, AddsAWorktreeOnANewOrExistingBranch) {
    auto made = add_workspace_worktree((repo.path()).string(), "  feature/x ");
    ASSERT_TRUE(made) << made.error().message;
    EXPECT_EQ(made->repo, repo.path().string());
    EXPECT_EQ(made->path, (dir.path() / "repo--feature-x").string());
    EXPECT_EQ(made->branch, "feature/x");
    EXPECT_TRUE(fs::exists(fs::path(made->path) / "README.md"));
    EXPECT_EQ(testing::git_in(made->path, {"symbolic-ref", "--short", "HEAD"}), "feature/x\n");

    repo.git({"branch", "existing"});
    auto second = add_workspace_worktree((repo.path()).string(), "existing");
    ASSERT_TRUE(second) << second.error().message;
    EXPECT_EQ(testing::git_in(second->path, {"symbolic-ref", "--short", "HEAD"}), "existing\n");
}

TEST(ParseGitWorktrees, ReadsFoldersAndBranchesOfEveryKindOfRecord) {
    using namespace std::string_view_literals;
    const auto worktrees = parse_git_worktrees(
        "worktree /src/app\0HEAD 1111\0branch refs/heads/main\0\0"
        "worktree /src/app--line\nbreak\0HEAD 2222\0detached\0\0"
        "worktree /src/bare\0bare\0\0"
        "HEAD 3333\0branch refs/heads/orphan\0\0"  // no folder: not a worktree to name
        "worktree /src/last\0HEAD 4444\0branch refs/heads/x\0locked reason\0"sv);
    ASSERT_EQ(worktrees.size(), 4u);
    EXPECT_EQ(worktrees[0].path, "/src/app");
    EXPECT_EQ(worktrees[0].branch, "refs/heads/main");
    EXPECT_EQ(worktrees[1].path, "/src/app--line\nbreak");
    EXPECT_EQ(worktrees[1].branch, std::nullopt);
    EXPECT_EQ(worktrees[2].branch, std::nullopt);
    EXPECT_EQ(worktrees[3].path, "/src/last");
    EXPECT_EQ(worktree_of_branch(worktrees, "refs/heads/x"), "/src/last");
    EXPECT_EQ(worktree_of_branch(worktrees, "refs/heads/orphan"), std::nullopt);
    EXPECT_TRUE(parse_git_worktrees("").empty());
}

TEST_F(WorktreeTest, ListsTheMainWorktreeFirstWithEachBranch) {
    auto made = add_workspace_worktree(repo.path().string(), "feature");
    ASSERT_TRUE(made) << made.error().message;
    auto listed = list_git_worktrees(made->path);
    ASSERT_TRUE(listed) << listed.error().message;
    ASSERT_EQ(listed->size(), 2u);
    EXPECT_EQ(listed->front().path, repo.path().string());
    EXPECT_EQ(worktree_of_branch(*listed, "refs/heads/feature"), made->path);
    EXPECT_FALSE(list_git_worktrees(dir.path().string()));
}

TEST_F(WorktreeTest, RefusesBadInputWithoutLeavingAnything) {
    struct Case {
        std::string folder, branch, expect_prefix;
    };
    const Case cases[] = {
        {repo.path().string(), "  ", "Branch name is required."},
        {(dir.path() / "none").string(), "x", "not a directory: " + (dir.path() / "none").string()},
        {repo.path().string(), "a..b", "invalid branch name \"a..b\": "},
        {dir.path().string(), "x", dir.path().string() + " is not inside a git repository"},
    };
    for (const auto& c : cases) {
        auto made = add_workspace_worktree(c.folder, c.branch);
        ASSERT_FALSE(made) << c.branch;
        EXPECT_TRUE(made.error().message.starts_with(c.expect_prefix)) << made.error().message;
    }
    // "main" is checked out in the repository itself: git refuses a second checkout.
    auto busy = add_workspace_worktree(repo.path().string(), "main");
    ASSERT_FALSE(busy);
    EXPECT_TRUE(busy.error().message.starts_with("git worktree add failed: ")) << busy.error().message;
    EXPECT_FALSE(fs::exists(dir.path() / "repo--main"));
}

TEST_F(WorktreeTest, RemovalRefusesChangesUnlessForced) {
    auto made = add_workspace_worktree(repo.path().string(), "w");
    ASSERT_TRUE(made);
    std::ofstream(fs::path(made->path) / "README.md") << "changed\n";
    auto kept = remove_git_worktree(*made, false);
    ASSERT_FALSE(kept);
    EXPECT_TRUE(fs::exists(made->path));
    ASSERT_TRUE(remove_git_worktree(*made, true));
    EXPECT_FALSE(fs::exists(made->path));
    // Gone already: nothing to remove, still pruned, no error.
    EXPECT_TRUE(remove_git_worktree(*made, false));
}

TEST_F(WorktreeTest, StatusCountsChangesAndIgnoredFilesWithSamples) {
    auto made = add_workspace_worktree(repo.path().string(), "s");
    ASSERT_TRUE(made);
    const fs::path wt = made->path;
    auto clean = worktree_status_entry(*made);
    ASSERT_TRUE(clean) << clean.error().message;
    EXPECT_EQ(serialize_worktree_status_entry(*clean).dump(),
              Json({{"path", made->path}, {"branch", "s"}, {"exists", true}, {"changes", 0}, {"sample", Json::array()},
                    {"ignored", 0}, {"ignoredSample", Json::array()}})
                  .dump());

    std::ofstream(wt / ".gitignore") << "*.log\n";
    for (int i = 0; i < 7; ++i) std::ofstream(wt / ("f" + std::to_string(i) + ".txt")) << i;
    for (int i = 0; i < 6; ++i) std::ofstream(wt / ("l" + std::to_string(i) + ".log")) << i;
    auto dirty = worktree_status_entry(*made);
    ASSERT_TRUE(dirty) << dirty.error().message;
    EXPECT_EQ(dirty->changes, 8u);  // seven files and the .gitignore
    EXPECT_EQ(dirty->sample.size(), 5u);
    EXPECT_EQ(dirty->ignored, 6u);
    EXPECT_EQ(dirty->ignoredSample.size(), 5u);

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
    repo.git({"-c", "protocol.file.allow=always", "submodule", "add", "-q", library.path().string(), "lib"});
    repo.commit_all("add lib");
    std::ofstream(repo.path() / "lib" / "README.md") << "changed inside\n";

    auto entry = worktree_status_entry(WorktreeInfo{repo.path().string(), repo.path().string(), "main"});
    ASSERT_TRUE(entry) << entry.error().message;
    EXPECT_EQ(entry->changes, 1u);
    EXPECT_EQ(entry->sample, std::vector<std::string>{"lib"});

    FilterDriverSet drivers;
    EXPECT_TRUE(check_submodule_depth(drivers, repo.path(), 1));
    auto too_deep = check_submodule_depth(drivers, repo.path(), 0);
    ASSERT_FALSE(too_deep);
    EXPECT_EQ(too_deep.error().message, "its submodules are nested too deep to check");
}

}  // namespace
}  // namespace caldrow
