/*
 * Checks the list of session worktree records against the JSON file that keeps it, then the list
 * command and the deletion of session branches. Changes go through registry_insert and
 * registry_remove, which save at once, and a fresh load_registry shows what reached the disk. The
 * rule behind most cases is that the list in memory and the file must agree, and that a file which
 * couldn't be read is never lost. Each test makes its TempHome first, because the default file
 * lies in that home's data folder.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include <nlohmann/json.hpp>

#include "session_worktrees/branch.h"
#include "session_worktrees/registry.h"
#include "support/git_repo.h"
#include "support/harness.h"
#include "support/long_path.h"
#include "support/read_file.h"
#include "support/temp_home.h"
#include "support/test_files.h"

namespace caldrow::session_worktrees {
namespace {

namespace fs = std::filesystem;
using testing::TempHome;
using testing::corrupt_copies;

// A record with no title and a negative creation time, so the written file also shows how an
// absent field and a signed number are stored. Records that differ only in id and workspace are
// enough here, as nothing checks the paths.
SessionWorktree record(std::string id, std::string workspace = "ws") {
    return SessionWorktree{std::move(id), std::move(workspace), "/r", "/r--b", "caldrow/b", "main", std::nullopt, -5};
}

TEST(Registry, StartsEmptyAndWritesTheFileOnFirstInsert) {
    TempHome home;
    auto registry = load_registry();
    EXPECT_TRUE(registry->worktrees.empty());
    // Loading alone leaves no trace, not even the folder.
    EXPECT_FALSE(fs::exists(home.data_dir()));

    auto first = record("a");
    first.title = "Fix it";
    ASSERT_TRUE(registry_insert(*registry, first));
    ASSERT_TRUE(registry_insert(*registry, record("b")));
    ASSERT_TRUE(registry_insert(*registry, record("a", "other")));  // replaces, goes to the end
    auto text = read_file(home.data_dir() / "session-worktrees.json");
    ASSERT_TRUE(text);
    // The exact text fixes the key order, the two-space indent and the missing newline at the end.
    // The new "a" replaced the old record whole, so "Fix it" is gone, and an absent title is left
    // out rather than written as null.
    EXPECT_EQ(*text,
              "{\n  \"worktrees\": [\n    {\n      \"id\": \"b\",\n      \"workspaceId\": \"ws\",\n      \"repo\": \"/r\",\n"
              "      \"path\": \"/r--b\",\n      \"branch\": \"caldrow/b\",\n      \"base\": \"main\",\n"
              "      \"createdAt\": -5\n    },\n    {\n      \"id\": \"a\",\n      \"workspaceId\": \"other\",\n"
              "      \"repo\": \"/r\",\n      \"path\": \"/r--b\",\n      \"branch\": \"caldrow/b\",\n"
              "      \"base\": \"main\",\n      \"createdAt\": -5\n    }\n  ]\n}");
    EXPECT_EQ(registry_worktrees_of_workspace(*registry, "other").size(), 1u);
    EXPECT_EQ(registry_get(*registry, "a")->workspaceId, "other");

    // Read from the disk again, so this checks the file and not the list that was just changed.
    auto reloaded = load_registry();
    ASSERT_EQ(reloaded->worktrees.size(), 2u);
    EXPECT_EQ(reloaded->worktrees[0].id, "b");

    ASSERT_TRUE(registry_remove(*registry, "b"));
    ASSERT_TRUE(registry_remove(*registry, "b"));  // unknown: no error
    EXPECT_EQ(load_registry()->worktrees.size(), 1u);
}

TEST(Registry, ReadsLeniently) {
    TempHome home;
    fs::create_directories(home.data_dir());
    const auto file = home.data_dir() / "session-worktrees.json";
    // Unknown keys are passed over at both levels, and a null title reads as no title, so neither
    // counts as damage.
    std::ofstream(file) << R"({"extra": 1, "worktrees": [{"id": "a", "workspaceId": "w", "repo": "r", "path": "p",
        "branch": "b", "base": "m", "title": null, "createdAt": 1, "more": true}]})";
    auto registry = load_registry();
    ASSERT_EQ(registry->worktrees.size(), 1u);
    EXPECT_TRUE(registry->loaded_whole);
    EXPECT_FALSE(registry->worktrees[0].title);
    // An object without the list is an empty registry, not a damaged one, so no copy is put aside.
    std::ofstream(file) << "{}";
    EXPECT_TRUE(load_registry()->worktrees.empty());
    EXPECT_TRUE(corrupt_copies(home.data_dir() / "session-worktrees.json").empty());
}

TEST(Registry, MovesADamagedFileAsideBeforeAnythingOverwritesIt) {
    TempHome home;
    fs::create_directories(home.data_dir());
    const auto file = home.data_dir() / "session-worktrees.json";
    // The creation time is text instead of a number. One field of the wrong type makes the whole
    // file count as damaged, rather than dropping just that record.
    const std::string damaged = R"({"worktrees": [{"id": "a", "workspaceId": "w", "repo": "r", "path": "p",
        "branch": "b", "base": "m", "createdAt": "1"}]})";
    std::ofstream(file) << damaged;
    auto registry = load_registry();
    EXPECT_TRUE(registry->worktrees.empty());
    EXPECT_FALSE(registry->loaded_whole);
    auto copies = corrupt_copies(home.data_dir() / "session-worktrees.json");
    ASSERT_EQ(copies.size(), 1u);
    // The copy keeps the full name and gains a suffix of eight digits, a hyphen and six digits.
    EXPECT_TRUE(std::regex_match(copies[0].filename().string(),
                                 std::regex(R"(session-worktrees\.json\.corrupt-\d{8}-\d{6})")));
    EXPECT_EQ(*read_file(copies[0]), damaged);
    // Saving is allowed again although the load was not whole, because the old content is safe
    // under its new name and the file's own name is free.
    ASSERT_TRUE(registry_insert(*registry, record("n")));
    EXPECT_EQ(*read_file(copies[0]), damaged);
}

// When the damaged file has to stay where it is, saving would destroy the only copy, so every
// insert must be refused.
TEST(Registry, ADamagedFileThatCannotBeMovedAsideIsNotOverwritten) {
    TempHome home;
    const auto file =
        testing::folder_too_deep_to_move_aside(home.path(), "session-worktrees.json") / "session-worktrees.json";
    std::ofstream(file) << "damaged";
    auto registry = load_registry(file);
    EXPECT_TRUE(registry->worktrees.empty());
    auto refused = registry_insert(*registry, record("a"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message,
              file.string() + " couldn't be read or moved aside, so it isn't being overwritten — move or fix it and "
                              "restart Caldrow");
    EXPECT_EQ(*read_file(file), "damaged");
    // The refused record isn't kept in memory either, or the list would show a worktree that a
    // restart forgets.
    EXPECT_TRUE(registry->worktrees.empty());
}

TEST(Registry, AFailedSaveChangesNothing) {
    TempHome home;
    fs::create_directories(home.data_dir());
    auto registry = load_registry();
    ASSERT_TRUE(registry_insert(*registry, record("a")));
    const auto file = home.data_dir() / "session-worktrees.json";
    fs::remove(file);
    // The link's target doesn't exist, so the save has to look at the link itself and not at what
    // it leads to.
    fs::create_symlink(home.path() / "elsewhere.json", file);
    auto refused = registry_insert(*registry, record("b"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, file.string() + " is a symlink — not writing through it");
    ASSERT_EQ(registry->worktrees.size(), 1u);
    // A removal that can't be saved is undone as well, so the record is still there afterwards.
    EXPECT_FALSE(registry_remove(*registry, "a"));
    EXPECT_EQ(registry->worktrees.size(), 1u);
}

TEST(Registry, ListCommandAnswersTheRecords) {
    TempHome home;
    testing::Harness h;
    EXPECT_EQ(h.call("session_worktree_list").value, Json::array());
    // The registry the command itself reads, so a record inserted here directly appears in the
    // next call.
    auto& registry = h.state.get<Registry>();
    ASSERT_TRUE(registry_insert(registry, record("a")));
    auto reply = h.call("session_worktree_list");
    ASSERT_TRUE(reply.ok);
    EXPECT_EQ(reply.value, Json::array({session_worktree_json(record("a"))}));
    EXPECT_FALSE(reply.value[0].contains("title"));
}

TEST(DeleteSessionBranch, DeletesOnlyOurMergedBranches) {
    TempHome home;
    testing::TempDir dir;
    testing::GitRepo repo(dir.path() / "repo");
    // Made at main's own commit, so it has nothing that main lacks and counts as merged.
    repo.git({"branch", "caldrow/merged"});
    repo.git({"checkout", "-q", "-b", "caldrow/ahead"});
    repo.write("new.txt", "x\n");
    repo.commit_all("ahead");
    // Git doesn't delete a branch that is checked out, so the test leaves it first.
    repo.git({"checkout", "-q", "main"});
    auto worktree = [&](std::string branch) {
        // The folder doesn't exist: deleting the branch needs only the repository, the branch and
        // the base.
        return SessionWorktree{"i", "w", repo.path().string(), "/none", std::move(branch), "main", std::nullopt, 0};
    };
    auto exists = [&](const std::string& branch) {
        return !testing::git_in(repo.path(), {"branch", "--list", branch}).empty();
    };

    // Even with the forcing flag set, a name without the caldrow/ prefix is refused, so a user's
    // own branch can't be deleted this way.
    auto foreign = delete_session_branch(worktree("feature"), true);
    ASSERT_FALSE(foreign);
    EXPECT_EQ(foreign.error().message, "feature wasn't made by Caldrow — kept.");
    // A branch that is already gone counts as success, so a repeated deletion does no harm.
    EXPECT_TRUE(delete_session_branch(worktree("caldrow/gone"), false));

    auto ahead = delete_session_branch(worktree("caldrow/ahead"), false);
    ASSERT_FALSE(ahead);
    EXPECT_EQ(ahead.error().message, "caldrow/ahead has commits main doesn't — the branch was kept.");
    EXPECT_TRUE(exists("caldrow/ahead"));
    // The same branch that was just kept goes now: the flag overrides the check for commits the
    // base lacks.
    EXPECT_TRUE(delete_session_branch(worktree("caldrow/ahead"), true));
    EXPECT_FALSE(exists("caldrow/ahead"));
    EXPECT_TRUE(delete_session_branch(worktree("caldrow/merged"), false));
    EXPECT_FALSE(exists("caldrow/merged"));
}

}  // namespace
}  // namespace caldrow::session_worktrees
