/*
 * Checks the saved Claude accounts at three levels: the store's text form, the commands called
 * through `h`, and the lookups that turn a workspace's choice into a folder. On disk these meet
 * under `data_dir()`, which holds the store `claude-accounts.json`, a folder per added account in
 * `claude-accounts`, and each workspace's own sign-in at `home/.claude` in its folder under
 * `workspaces`. The tests put files there directly, run a command or lookup, then compare the
 * reply with what the disk holds afterwards. Keys tie the levels together: `acct:` and an id names
 * an added account, `ws:` and an id a workspace's own sign-in.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "claude_shared/config_dirs.h"
#include "claude_shared/saved_accounts.h"
#include "fakes/accounts_agent.h"
#include "support/test_files.h"
#include "workspace/store.h"

namespace fs = std::filesystem;

namespace caldrow {
namespace {

using testing::file_mode;
using testing::read_text;
using testing::write_text;

class AccountsTest : public testing::AccountsFixture {
protected:
    fs::path file() const { return data_dir() / "claude-accounts.json"; }
    // Leaves the folder as a finished sign-in would look to the list. Without `org` the
    // organization name is written as JSON null, which the list passes on as null.
    void sign_in(const fs::path& dir, const std::string& email, const Json& org = nullptr) {
        fs::create_directories(dir);
        write_text(dir / ".claude.json",
                   Json{{"oauthAccount", {{"emailAddress", email}, {"organizationName", org}}}}.dump());
    }
};

TEST(AccountStoreText, ReadsBothFormsAndRefusesWhatIsNotAStore) {
    struct Case {
        std::string text;
        bool ok;
        std::size_t accounts;
        std::size_t workspaces;
    };
    // The store may be an object or an array of its two members in order, and an account likewise
    // an object or an `[id, addedAt]` pair; one list may mix both. Unknown members are ignored,
    // but a missing id, a fractional time, a repeated member or trailing text refuses the whole
    // store.
    const Case cases[] = {
        {"{}", true, 0, 0},
        {"[[], {}]", true, 0, 0},
        {R"({"accounts":[{"id":"abc","addedAt":5,"x":1}],"workspaces":{"w1":"acct:abc"},"extra":true})", true, 1, 1},
        {R"({"accounts":[["abc", 5]]})", true, 1, 0},
        {R"({"accounts":[{"id":"abc","addedAt":5.5}]})", false, 0, 0},
        {R"({"accounts":[{"addedAt":5}]})", false, 0, 0},
        {R"({"workspaces":{"w1":3}})", false, 0, 0},
        {R"({"accounts":[],"accounts":[]})", false, 0, 0},
        {R"({"accounts":[{"id":"abc","addedAt":5,"id":"abd"}]})", false, 0, 0},
        {R"({"accounts":[["abc"]]})", false, 0, 0},
        {R"({"workspaces":{"w1":"acct:a"},"accounts":[{"x":[1],"addedAt":5,"id":"abc"},["abd",6]]})", true, 2, 1},
        {R"({} x)", false, 0, 0},
        // An id that could name a folder outside "claude-accounts" is dropped.
        {R"({"accounts":[{"id":"../x","addedAt":1},{"id":"ok-1","addedAt":2}]})", true, 1, 0},
    };
    for (const auto& c : cases) {
        auto parsed = parse_saved_accounts(c.text);
        EXPECT_EQ(parsed.has_value(), c.ok) << c.text;
        // The counts of a refused text mean nothing, and reading through `parsed` without a value
        // would be undefined.
        if (parsed && c.ok) {
            EXPECT_EQ(parsed->accounts.size(), c.accounts) << c.text;
            EXPECT_EQ(parsed->workspaces.size(), c.workspaces) << c.text;
        }
    }
    // A workspace chosen twice keeps its later choice, in either form of the store; a member of
    // the store itself still may not come twice.
    for (const char* text : {R"({"workspaces":{"w1":"acct:a","w2":"acct:c","w1":"acct:b"}})",
                             R"([[], {"w1":"acct:a","w2":"acct:c","w1":"acct:b"}])"}) {
        auto parsed = parse_saved_accounts(text);
        ASSERT_TRUE(parsed.has_value()) << text << ": " << parsed.error().message;
        EXPECT_EQ(parsed->workspaces, (std::map<std::string, std::string>{{"w1", "acct:b"}, {"w2", "acct:c"}})) << text;
    }
    EXPECT_FALSE(parse_saved_accounts(R"({"workspaces":{},"workspaces":{}})").has_value());

    // The exact text matters: accounts before workspaces, two-space indents, empty containers kept
    // on one line, and no newline at the end.
    EXPECT_EQ(write_saved_accounts_text({}), "{\n  \"accounts\": [],\n  \"workspaces\": {}\n}");
    EXPECT_EQ(write_saved_accounts_text({{{"abc", 7}}, {{"w1", "acct:abc"}}}),
              "{\n  \"accounts\": [\n    {\n      \"id\": \"abc\",\n      \"addedAt\": 7\n    }\n  ],\n"
              "  \"workspaces\": {\n    \"w1\": \"acct:abc\"\n  }\n}");
}

TEST_F(AccountsTest, AddListChooseAndRemove) {
    seed("w1");
    seed("w2");
    auto empty = h.call("claude_accounts_list");
    ASSERT_TRUE(empty.ok) << empty.value;
    EXPECT_EQ(empty.value, (Json{{"accounts", Json::array()}, {"defaults", Json::object()}}));

    auto a = h.call("claude_account_add");
    auto b = h.call("claude_account_add");
    ASSERT_TRUE(a.ok && b.ok) << a.value << b.value;
    const std::string key = a.value.get<std::string>();
    ASSERT_TRUE(key.starts_with("acct:"));
    // Five characters of `acct:` and twelve hex digits make 17. The digit check starts at index 5
    // because the prefix has letters outside the hex set.
    EXPECT_EQ(key.size(), 17u);
    EXPECT_EQ(key.find_first_not_of("0123456789abcdef", 5), std::string::npos);
    EXPECT_NE(key, b.value.get<std::string>());
    const fs::path folder = data_dir() / "claude-accounts" / key.substr(5);
    // Sign-ins live below these folders, so each level is open to its owner alone, and the store
    // file to its owner without the execute bit.
    EXPECT_EQ(file_mode(folder), 0700u);
    EXPECT_EQ(file_mode(data_dir() / "claude-accounts"), 0700u);
    EXPECT_EQ(file_mode(data_dir()), 0700u);
    EXPECT_EQ(file_mode(file()), 0600u);

    // The blanks around the address are deliberate: the list must give it back trimmed.
    sign_in(folder, "  a@example.com ", "Org");
    sign_in(data_dir() / "workspaces/w2/home/.claude", "b@example.com");
    ASSERT_TRUE(h.call("claude_account_set_default", {{"workspaceId", "w1"}, {"key", key}}).ok);
    ASSERT_TRUE(h.call("claude_account_set_default", {{"workspaceId", "gone"}, {"key", key}}).error() ==
                "unknown workspace: gone");
    EXPECT_EQ(h.call("claude_account_set_default", {{"workspaceId", "w2"}, {"key", "acct:"}}).error(),
              "invalid account: acct:");
    EXPECT_EQ(assigned_account_dir("w1"), folder);
    EXPECT_EQ(workspace_config_dir("w1"), folder);

    auto list = h.call("claude_accounts_list");
    ASSERT_TRUE(list.ok);
    // The two added accounts come first, then w2's own sign-in. The workspace w1 has no
    // `.claude.json` in its own folder, so there is no `ws:w1` entry.
    ASSERT_EQ(list.value["accounts"].size(), 3u) << list.value;
    EXPECT_EQ(list.value["accounts"][0],
              (Json{{"key", key}, {"email", "a@example.com"}, {"organization", "Org"}, {"workspaceId", nullptr}}));
    // An added account is listed even before anyone signs in to it, with a null email.
    EXPECT_EQ(list.value["accounts"][1]["email"], nullptr);
    EXPECT_EQ(list.value["accounts"][2], (Json{{"key", "ws:w2"},
                                               {"email", "b@example.com"},
                                               {"organization", nullptr},
                                               {"workspaceId", "w2"}}));
    EXPECT_EQ(list.value["defaults"], (Json{{"w1", key}}));

    // Choosing the workspace's own key removes the choice.
    ASSERT_TRUE(h.call("claude_account_set_default", {{"workspaceId", "w2"}, {"key", "ws:w1"}}).ok);
    // The call before stored w1's sign-in as w2's choice, so there is something to remove here;
    // otherwise the check below would pass without any work done.
    ASSERT_TRUE(h.call("claude_account_set_default", {{"workspaceId", "w2"}, {"key", "ws:w2"}}).ok);
    EXPECT_EQ(assigned_account_dir("w2"), std::nullopt);

    // Removing signs the agent out of that folder, forgets the account and every choice of it,
    // and leaves the folder on disk.
    ASSERT_TRUE(h.call("claude_account_remove", {{"key", key}}).ok);
    auto ran = runs();
    // The sign-out is the only run recorded, so adding, listing and choosing left none.
    ASSERT_EQ(ran.size(), 1u);
    EXPECT_EQ(ran[0]["args"], (Json{"auth", "logout"}));
    // The sign-out must be aimed at the removed account's folder, or it would end some other
    // sign-in.
    EXPECT_EQ(ran[0]["config"], folder.string());
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_EQ(assigned_account_dir("w1"), std::nullopt);
    auto saved = Json::parse(read_text(file()));
    // The second added account stays. The choices are empty because w2's was taken back above and
    // w1's went with its account.
    EXPECT_EQ(saved["accounts"].size(), 1u);
    EXPECT_EQ(saved["workspaces"], Json::object());
}

TEST_F(AccountsTest, RemoveRefusesWhatIsNotAnAccountAndWorksWithoutTheAgent) {
    // A workspace's own sign-in can't be removed this way, and an underscore isn't allowed in an
    // id, though a hyphen is.
    for (const std::string bad : {"ws:w1", "", "acct:a_b"}) {
        EXPECT_EQ(h.call("claude_account_remove", {{"key", bad}}).error(), "not an account: " + bad);
    }
    // A refused key is turned away before anything is written, so no store appears.
    EXPECT_FALSE(fs::exists(file()));
    auto added = h.call("claude_account_add");
    // With no agent to run the sign-out, the account must still be forgotten, or it could never be
    // removed.
    without_agent();
    ASSERT_TRUE(h.call("claude_account_remove", {{"key", added.value}}).ok);
    EXPECT_EQ(Json::parse(read_text(file()))["accounts"], Json::array());
}

TEST_F(AccountsTest, DamagedStoreIsMovedAsideBeforeItIsOverwritten) {
    fs::create_directories(data_dir());
    write_text(file(), R"({"accounts":[{"id":"abc","addedAt":1.5}]})");
    // Reading a damaged store finds no choice instead of failing.
    EXPECT_EQ(assigned_account_dir("w1"), std::nullopt);
    ASSERT_TRUE(h.call("claude_account_add").ok);
    // The copy keeps the old bytes unchanged, while the new store holds just the account added
    // now: nothing is salvaged from the damaged one.
    auto aside = testing::corrupt_copies(file());
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(read_text(aside[0]), R"({"accounts":[{"id":"abc","addedAt":1.5}]})");
    EXPECT_EQ(Json::parse(read_text(file()))["accounts"].size(), 1u);
}

TEST_F(AccountsTest, StoredChoicesNameFoldersOnlyThroughValidKeys) {
    fs::create_directories(data_dir());
    write_text(file(), R"({"workspaces":{"w1":"acct:abc","w2":"ws:w3","w4":"acct:","w5":"acct:a/b","w6":"acct:../x"}})");
    // The key alone decides the folder: abc is not in the store's accounts, and neither it nor w3
    // has a folder here.
    EXPECT_EQ(assigned_account_dir("w1"), data_dir() / "claude-accounts/abc");
    EXPECT_EQ(assigned_account_dir("w2"), data_dir() / "workspaces/w3/home/.claude");
    // An empty id, a slash and a parent path each give no folder without spoiling the valid
    // choices beside them; w7 has no entry at all.
    for (const char* id : {"w4", "w5", "w6", "w7"}) EXPECT_EQ(assigned_account_dir(id), std::nullopt) << id;
}

TEST_F(AccountsTest, StartUpTightensTheFoldersHoldingSignIns) {
    const fs::path folder = data_dir() / "claude-accounts" / "abc";
    fs::create_directories(folder);
    // Set by hand because the mode a new folder gets depends on the umask, which `chmod` ignores.
    for (const auto& p : {data_dir(), data_dir() / "claude-accounts", folder}) ::chmod(p.c_str(), 0755);
    // No store is written in this test, so the account folder has to be found on disk.
    tighten_account_folders();
    for (const auto& p : {data_dir(), data_dir() / "claude-accounts", folder}) EXPECT_EQ(file_mode(p), 0700u) << p;
}

TEST_F(AccountsTest, AccountFileIsReadOncePerChange) {
    seed("w1");
    const fs::path dir = data_dir() / "workspaces/w1/home/.claude";
    sign_in(dir, "one@example.com");
    EXPECT_EQ(h.call("claude_accounts_list").value["accounts"][0]["email"], "one@example.com");
    // A FIFO in place of the file must not hang the list.
    fs::remove(dir / ".claude.json");
    // Opening a FIFO to read normally blocks until a writer comes, and none does here. The file is
    // removed first because `mkfifo` fails on an existing path.
    ASSERT_EQ(::mkfifo((dir / ".claude.json").c_str(), 0600), 0);
    // The address listed a moment ago must not linger once its file is gone.
    EXPECT_EQ(h.call("claude_accounts_list", {}, std::chrono::seconds(5)).value["accounts"], Json::array());
}

}  // namespace
}  // namespace caldrow
