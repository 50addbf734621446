// The board commands through the dispatcher, with real git for sharing.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/env_guard.h"
#include "support/git_repo.h"
#include "support/harness.h"
#include "support/temp_home.h"
#include "support/test_files.h"
#include "tasks/board_files.h"
#include "tasks/board_lock.h"

namespace caldrow {
namespace {

using namespace caldrow::testing;
namespace fs = std::filesystem;

// Members are built in declaration order, so the temporary home exists before the Harness starts
// and goes away after it. The boards under test live below dir, apart from that home.
class TaskCommands : public ::testing::Test {
protected:
    TaskCommands() { use_fixed_git_identity(); }
    // Leaves "removed" and "syncRev" out of the arguments when they are null, so the tests
    // exercise a call that lacks the key, not one that sends null.
    Reply write(const fs::path& root, const std::string& json, Json removed = nullptr, Json rev = nullptr) {
        Json args{{"root", root.string()}, {"json", json}};
        if (!removed.is_null()) args["removed"] = removed;
        if (!rev.is_null()) args["syncRev"] = rev;
        return app.call("tasks_write", args);
    }
    TempHome home;
    TempDir dir;
    Harness app{false};
};

TEST_F(TaskCommands, ReadAndWriteAnswers) {
    EXPECT_EQ(app.call("tasks_read", {{"root", dir.path().string()}}).value, nullptr);
    const std::vector<std::pair<std::string, std::string>> refusals = {
        {"[]", "not a board: expected an object"},
        {"{}", "not a board: no task list"},
        {R"({"tasks":[5]})", "not a task id: "},
        {R"({"tasks":[{"id":"../x"}]})", "not a task id: ../x"},
    };
    // For the bare 5 the sentence ends after the colon, as a number has no id to quote.
    for (const auto& [json, sentence] : refusals) EXPECT_EQ(write(dir.path(), json).error(), sentence) << json;
    EXPECT_TRUE(write(dir.path(), "{").error().starts_with("not a board: "));
    // The ids to remove go through the same check as the ids in the board, even when the task list
    // itself is empty.
    EXPECT_EQ(write(dir.path(), R"({"tasks":[]})", Json::array({"../etc"})).error(), "not a task id: ../etc");
    // 33,554,433 is 32 * 1024 * 1024 + 1, one byte over the limit. Blanks alone are no JSON
    // either, so getting this sentence shows that the size is checked before the text is parsed.
    EXPECT_EQ(write(dir.path(), std::string(33'554'433, ' ')).error(),
              "The board's tasks can take at most 32 MiB together: delete some done ones first");
    // Has to stand before the first accepted write: a refusal must not even create the folder.
    EXPECT_FALSE(fs::exists(dir.path() / ".caldrow"));

    ASSERT_TRUE(write(dir.path(), R"({"version":1,"nextNum":3,"tasks":[{"id":"t1","title":"One"}]})").ok);
    const Reply read = app.call("tasks_read", {{"root", dir.path().string()}});
    ASSERT_TRUE(read.ok);
    // The answer is JSON in a string, compared as text, so the key order counts too. "broken" was
    // not in what was written; the read adds it.
    EXPECT_EQ(read.value, R"({"version":1,"nextNum":3,"tasks":[{"id":"t1","title":"One"}],"broken":[]})");
}

TEST_F(TaskCommands, SyncRevisionRefusesStaleWrites) {
    const std::string board = R"({"tasks":[{"id":"t1"}]})";
    ASSERT_TRUE(write(dir.path(), board).ok);
    // Without a sync revision on the board, a second write that names none still passes.
    ASSERT_TRUE(write(dir.path(), board).ok);
    raise_board_sync_rev(dir.path());
    const auto rev = board_sync_rev(dir.path());
    EXPECT_EQ(Json::parse(app.call("tasks_read", {{"root", dir.path().string()}}).value.get<std::string>())["syncRev"], rev);
    // Once the revision was raised, leaving it out is refused with the same sentence as sending an
    // older one.
    EXPECT_EQ(write(dir.path(), board).error(), "TASKS_CHANGED: the board changed on disk since it was read");
    EXPECT_EQ(write(dir.path(), board, nullptr, rev - 1).error(),
              "TASKS_CHANGED: the board changed on disk since it was read");
    EXPECT_TRUE(write(dir.path(), board, nullptr, rev).ok);
}

TEST_F(TaskCommands, SharingOutsideARepository) {
    EnvGuard user({"USER"});
    setenv("USER", "someone", 1);
    const Reply sharing = app.call("tasks_sharing", {{"root", dir.path().string()}});
    ASSERT_TRUE(sharing.ok) << sharing.error();
    // With no repository here "me" comes from USER; in the clone test below it is git's user.name.
    EXPECT_EQ(sharing.value, Json::parse(R"({"shared":false,"repo":false,"tracked":false,"me":"someone","removedFromGit":0})"));
    const Reply off = app.call("tasks_set_shared", {{"root", dir.path().string()}, {"shared", false}});
    ASSERT_TRUE(off.ok) << off.error();
    EXPECT_EQ(off.value["removedFromGit"], 0);
    EXPECT_EQ(read_text(dir.path() / ".caldrow" / ".gitignore"), kLocalGitignore);
    // Turning sharing off writes the local .gitignore but doesn't create an empty tasks folder.
    EXPECT_FALSE(fs::exists(dir.path() / ".caldrow" / "tasks"));
}

TEST_F(TaskCommands, SharingThroughGitBetweenTwoClones) {
    TempDir origin_dir;
    GitRepo origin(origin_dir.path() / "origin");
    // By default git refuses a push to the branch that a non-bare repository has checked out, and
    // the push to main below may hit just that.
    origin.git({"config", "receive.denyCurrentBranch", "ignore"});
    const fs::path a = dir.path() / "a";
    const fs::path b = dir.path() / "b";
    git_in(dir.path(), {"clone", "-q", origin.path().string(), a.string()});
    git_in(dir.path(), {"clone", "-q", origin.path().string(), b.string()});
    git_in(a, {"config", "user.name", "Ada"});

    // A local board is invisible to git.
    ASSERT_TRUE(write(a, R"({"tasks":[{"id":"t1"},{"id":"t2"},{"id":"t3"}],"nextNum":4})").ok);
    // An empty status means the ignore rules cover the .gitignore itself as well, or it would be
    // listed as untracked.
    EXPECT_EQ(git_in(a, {"status", "--porcelain"}), "");

    // Shared: the task files and the .gitignore show up, local.json never.
    write_text(a / ".caldrow" / ".gitignore", "something else\n");
    const Reply on = app.call("tasks_set_shared", {{"root", a.string()}, {"shared", true}});
    ASSERT_TRUE(on.ok) << on.error();
    // "tracked" is still false because nothing was added to the index yet; clone b sees true after
    // the commit and the pull.
    EXPECT_EQ(on.value, Json::parse(R"({"shared":true,"repo":true,"tracked":false,"me":"Ada","removedFromGit":0})"));
    // The foreign text written just before is replaced as a whole, not extended.
    EXPECT_EQ(read_text(a / ".caldrow" / ".gitignore"), kSharedGitignore);
    git_in(a, {"add", "-A"});
    EXPECT_EQ(git_in(a, {"diff", "--cached", "--name-only"}),
              ".caldrow/.gitignore\n.caldrow/tasks/t1.json\n.caldrow/tasks/t2.json\n.caldrow/tasks/t3.json\n");
    git_in(a, {"commit", "-qm", "board"});
    git_in(a, {"push", "-q", "origin", "HEAD:main"});

    // The other clone reads the same tasks.
    git_in(b, {"pull", "-q", "origin", "main"});
    const Reply read = app.call("tasks_read", {{"root", b.string()}});
    ASSERT_TRUE(read.ok);
    EXPECT_EQ(Json::parse(read.value.get<std::string>())["tasks"].size(), 3u);
    const Reply shared_b = app.call("tasks_sharing", {{"root", b.string()}});
    EXPECT_TRUE(shared_b.value["shared"]);
    EXPECT_TRUE(shared_b.value["tracked"]);

    // Stopping takes the three files out of the index and leaves them on disk.
    const Reply off = app.call("tasks_set_shared", {{"root", b.string()}, {"shared", false}});
    ASSERT_TRUE(off.ok) << off.error();
    // Four files were committed, but the count covers the three tasks and not the .gitignore.
    EXPECT_EQ(off.value["removedFromGit"], 3);
    EXPECT_FALSE(off.value["shared"]);
    EXPECT_FALSE(off.value["tracked"]);
    EXPECT_TRUE(fs::exists(b / ".caldrow" / "tasks" / "t1.json"));
    EXPECT_EQ(read_text(b / ".caldrow" / ".gitignore"), kLocalGitignore);
}

}  // namespace
}  // namespace caldrow
