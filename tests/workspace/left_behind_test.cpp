/*
 * Checks the scan for files left in the workspaces' own home folders, and the two commands that
 * act on an item it lists. One moves into the user's home what that home lacks; the other puts the
 * item aside under .caldrow-moved in the workspace's home. A test writes files into both homes,
 * compares the scanned items whole, then runs a command and reads both trees again. A cutoff file
 * in the data folder limits the scan by change time, so the fixture sets it before a test writes
 * anything.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <sys/stat.h>

#include "support/harness.h"
#include "support/temp_home.h"
#include "support/test_files.h"
#include "workspace/store.h"

namespace caldrow {
namespace {

namespace fs = std::filesystem;
using testing::Harness;
using testing::TempHome;
using testing::read_text;
using testing::write_text;

// Builds one expected scan item. canMove is not a parameter but follows from adds, so an item with
// adds 0 is expected to be listed and yet not movable.
Json item(const std::string& path, bool dir, std::uint64_t bytes, bool notable, bool missing, std::uint32_t adds,
          Json differs, Json brings, std::uint32_t total) {
    return {{"path", path},   {"dir", dir},         {"bytes", bytes},      {"notable", notable},
            {"missingAtHome", missing}, {"adds", adds}, {"differs", differs}, {"canMove", adds > 0},
            {"brings", brings}, {"bringsTotal", total}};
}

class LeftBehindTest : public ::testing::Test {
protected:
    LeftBehindTest() {
        fs::create_directories(home.data_dir());
        // Read as seconds since 1970 this lies beyond the year 5000, so files a test has just
        // written are within the cutoff unless it sets another.
        set_cutoff("99999999999");
    }

    void set_cutoff(const std::string& text) { write_text(home.data_dir() / "left-behind-cutoff", text); }
    fs::path ws(const std::string& id = "w1") const { return workspace_home_dir(id); }
    fs::path user() const { return home.path(); }

    // The items of workspace "w1" in the scan, or an empty array when it isn't listed.
    Json items() {
        auto reply = h.call("left_behind_scan");
        EXPECT_TRUE(reply.ok) << reply.value;
        for (const auto& w : reply.value) {
            if (w["workspaceId"] == "w1") return w["items"];
        }
        return Json::array();
    }

    Json move(const std::string& path, const std::string& id = "w1") {
        auto reply = h.call("left_behind_move", {{"workspaceId", id}, {"path", path}});
        // A refusal becomes an object holding just the error, so tests can compare success and
        // refusal in the same way.
        return reply.ok ? reply.value : Json{{"error", reply.error()}};
    }

    // Members are built in this order and destroyed in reverse: the temporary home is there before
    // the harness starts and outlives it.
    TempHome home;
    Harness h;
};

TEST_F(LeftBehindTest, TheSystemsOwnFilesAndNoiseAreNeverListed) {
    // All these names go into the one workspace "w1", so a single one that slipped through would
    // make the final reply differ from the empty array.
    for (const char* name : {".zshrc", ".DS_Store", ".zcompdump-host-5.9", ".bash_history", ".local/bin/tool",
                             ".local/share/claude/x", ".local/state/pnpm/x", "Library/Preferences/p.plist",
                             "Library/Caches/c", "Library/Application Support/Caldrow/x", "Applications/A/b"}) {
        write_text(ws() / name, "x");
    }
    fs::create_directories(ws() / ".claude" / "projects");
    write_text(ws() / ".claude" / "settings.json", "{}");
    write_text(ws() / ".cache" / "pip" / "x", "x");
    // What was put aside lies inside the scanned home too. If it were listed, an item would come
    // back right after being put aside.
    write_text(ws() / ".caldrow-moved" / ".npmrc", "x");
    // Folders without files, links, and names that don't survive as text.
    fs::create_directories(ws() / "hollow" / "a" / "b");
    // A link doesn't count as a file, so "hollow", with empty folders and this link, still has
    // nothing to list.
    fs::create_symlink("/etc/hostname", ws() / "hollow" / "link");
    fs::create_symlink("/etc", ws() / "toplink");
    write_text(ws() / "back\\slash", "x");
    write_text(ws() / "bad\xff", "x");
    EXPECT_EQ(h.call("left_behind_scan").value, Json::array());
}

TEST_F(LeftBehindTest, ContainerFoldersAreSearchedOneLevelDeeper) {
    write_text(ws() / ".local" / "share" / "foo", "1234");
    write_text(ws() / "Library" / "Application Support" / "Foo" / "data", "abcd");
    write_text(ws() / "Library" / "Application Support" / "Foo" / "more" / "e", "ef");
    auto reply = h.call("left_behind_scan");
    ASSERT_TRUE(reply.ok);
    ASSERT_EQ(reply.value.size(), 1u);
    const Json& w = reply.value[0];
    EXPECT_EQ(w["workspaceId"], "w1");
    EXPECT_TRUE(w["name"].is_null());
    EXPECT_EQ(w["folder"], ws().string());
    // The listed item is the entry below the container, not .local or Library itself. Foo's 6
    // bytes are 4 from data and 2 from more/e. The home lacks Foo as a whole, so adds is 1, while
    // brings names both files and bringsTotal is 2.
    const Json expected = Json::array({
        item(".local/share/foo", false, 4, false, true, 1, Json::array(), {".local/share/foo"}, 1),
        item("Library/Application Support/Foo", true, 6, false, true, 1, Json::array(),
             {"Library/Application Support/Foo/data", "Library/Application Support/Foo/more/e"}, 2),
    });
    EXPECT_EQ(w["items"], expected);
    // Sorted by name, "folder" would come first, so this holds only when the object keeps its keys
    // in the order they were put in.
    EXPECT_EQ(w.begin().key(), "workspaceId");
}

TEST_F(LeftBehindTest, OnlyWhatChangedAtOrBeforeTheCutoffIsListed) {
    write_text(ws() / "x", "x");
    // A program can't set a file's change time as it likes, so the test reads it and places the
    // cutoff around it: equal still lists the file, one second less doesn't.
    struct stat st{};
    ASSERT_EQ(::stat((ws() / "x").c_str(), &st), 0);
    set_cutoff(std::to_string(st.st_ctime));
    EXPECT_EQ(items().size(), 1u);
    // The blanks and the newline must be accepted. Taken as unusable, the text would be replaced
    // by the current time, and "x" would be listed.
    set_cutoff("  " + std::to_string(st.st_ctime - 1) + "\n");
    EXPECT_EQ(items(), Json::array());
    set_cutoff("+" + std::to_string(st.st_ctime));
    EXPECT_EQ(items().size(), 1u);
}

TEST_F(LeftBehindTest, AnUnusableCutoffIsReplacedByTheCurrentTime) {
    // No number, nothing, trailing text, two signs, and a value too large for 64 bits.
    for (const char* text : {"abc", "", "12x", "+-5", "99999999999999999999"}) {
        set_cutoff(text);
        // The clock is read on both sides of the scan, so the written value can be checked as a
        // range without depending on how long the scan takes.
        const auto before = std::time(nullptr);
        h.call("left_behind_scan");
        const auto after = std::time(nullptr);
        const std::string written = read_text(home.data_dir() / "left-behind-cutoff");
        ASSERT_FALSE(written.empty()) << text;
        const long long value = std::stoll(written);
        // Turning the number back into text must give the same characters, which rules out a
        // newline, blanks or a plus sign in the file.
        EXPECT_EQ(written, std::to_string(value)) << text;
        EXPECT_GE(value, before) << text;
        EXPECT_LE(value, after) << text;
        EXPECT_EQ(fs::status(home.data_dir() / "left-behind-cutoff").permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write);
    }
}

TEST_F(LeftBehindTest, ANotableFileTheHomeLacksMovesIntoIt) {
    write_text(ws() / ".gitconfig", "[user]\n");
    EXPECT_EQ(items(), Json::array({item(".gitconfig", false, 7, true, true, 1, Json::array(), {".gitconfig"}, 1)}));
    EXPECT_EQ(move(".gitconfig"), Json({{"moved", 1}, {"differs", Json::array()}}));
    EXPECT_EQ(read_text(user() / ".gitconfig"), "[user]\n");
    EXPECT_FALSE(fs::exists(ws() / ".gitconfig"));
    EXPECT_EQ(items(), Json::array());
    EXPECT_EQ(move(".gitconfig"), Json({{"error", ".gitconfig has nothing to move."}}));
}

TEST_F(LeftBehindTest, AMoveBringsWhatIsNewAndPutsTheRestAside) {
    write_text(ws() / ".ssh" / "config", "Host a\n");
    write_text(ws() / ".ssh" / "id_new", "key");
    write_text(user() / ".ssh" / "config", "Host a\n");
    // Only id_new counts here, hence 3 bytes. The config is the same in both homes, so it is
    // neither in brings nor in differs.
    EXPECT_EQ(items(), Json::array({item(".ssh", true, 3, true, false, 1, Json::array(), {".ssh/id_new"}, 1)}));
    EXPECT_EQ(move(".ssh"), Json({{"moved", 1}, {"differs", Json::array()}}));
    EXPECT_EQ(read_text(user() / ".ssh" / "id_new"), "key");
    EXPECT_EQ(read_text(user() / ".ssh" / "config"), "Host a\n");
    EXPECT_FALSE(fs::exists(ws() / ".ssh"));
    // As nothing differed, the item is finished with: the config that didn't need to move goes
    // aside and .ssh leaves the workspace's home.
    EXPECT_EQ(read_text(ws() / ".caldrow-moved" / ".ssh" / "config"), "Host a\n");
}

TEST_F(LeftBehindTest, AMoveLeavesWhatDiffersAndPutsNothingAside) {
    write_text(ws() / ".ssh" / "config", "Host a\n");
    write_text(ws() / ".ssh" / "id_new", "key");
    write_text(user() / ".ssh" / "config", "Host b\n");
    // A differing file does count in the size: 7 bytes of config and 3 of id_new make 10.
    EXPECT_EQ(items(),
              Json::array({item(".ssh", true, 10, true, false, 1, {".ssh/config"}, {".ssh/id_new"}, 1)}));
    EXPECT_EQ(move(".ssh"), Json({{"moved", 1}, {"differs", {".ssh/config"}}}));
    EXPECT_EQ(read_text(user() / ".ssh" / "config"), "Host b\n");
    EXPECT_EQ(read_text(user() / ".ssh" / "id_new"), "key");
    // One differing file keeps the item where it is. Putting it aside would take the user's other
    // version out of the list.
    EXPECT_EQ(read_text(ws() / ".ssh" / "config"), "Host a\n");
    EXPECT_FALSE(fs::exists(ws() / ".caldrow-moved"));
}

TEST_F(LeftBehindTest, NotableItemsEqualToTheHomesAreNotListed) {
    write_text(ws() / ".aws" / "config", "[default]\n");
    write_text(user() / ".aws" / "config", "[default]\n");
    fs::create_symlink("target", ws() / ".kube");
    EXPECT_EQ(items(), Json::array());
}

TEST_F(LeftBehindTest, AnItemTheHomeAlsoHasCanOnlyBePutAside) {
    write_text(ws() / "notes", "mine");
    write_text(user() / "notes", "theirs!");
    // The contents differ, but for an item that isn't notable differs stays empty. With adds 0 a
    // move is refused, and putting it aside is what remains.
    EXPECT_EQ(items(), Json::array({item("notes", false, 4, false, false, 0, Json::array(), Json::array(), 0)}));
    EXPECT_EQ(move("notes"), Json({{"error", "notes has nothing to move."}}));
    auto aside = h.call("left_behind_put_aside", {{"workspaceId", "w1"}, {"path", "notes"}});
    ASSERT_TRUE(aside.ok) << aside.value;
    EXPECT_TRUE(aside.value.is_null());
    EXPECT_EQ(read_text(ws() / ".caldrow-moved" / "notes"), "mine");
    EXPECT_EQ(read_text(user() / "notes"), "theirs!");
    EXPECT_EQ(h.call("left_behind_put_aside", {{"workspaceId", "w1"}, {"path", "notes"}}).error(),
              "notes isn't in the list.");
}

TEST_F(LeftBehindTest, PuttingAsideTwiceKeepsBothUnderNumberedNames) {
    write_text(ws() / ".npmrc", "a=1\n");
    ASSERT_TRUE(h.call("left_behind_put_aside", {{"workspaceId", "w1"}, {"path", ".npmrc"}}).ok);
    write_text(ws() / ".npmrc", "a=2\n");
    ASSERT_TRUE(h.call("left_behind_put_aside", {{"workspaceId", "w1"}, {"path", ".npmrc"}}).ok);
    // A nested item keeps its path below .caldrow-moved, and only its last part gets the number:
    // .local/share/x becomes .local/share/x-2.
    write_text(ws() / ".local" / "share" / "x", "3");
    write_text(ws() / ".caldrow-moved" / ".local" / "share" / "x", "old");
    ASSERT_TRUE(h.call("left_behind_put_aside", {{"workspaceId", "w1"}, {"path", ".local/share/x"}}).ok);
    EXPECT_EQ(read_text(ws() / ".caldrow-moved" / ".npmrc"), "a=1\n");
    EXPECT_EQ(read_text(ws() / ".caldrow-moved" / ".npmrc-2"), "a=2\n");
    EXPECT_EQ(read_text(ws() / ".caldrow-moved" / ".local" / "share" / "x-2"), "3");
}

TEST_F(LeftBehindTest, NpmrcSettingsTheHomeLacksAreAppendedUnderAComment) {
    write_text(ws() / ".npmrc", "# old\n//registry.npmjs.org/:_authToken=abc\r\n registry = https://a\n\n");
    write_text(user() / ".npmrc", "registry=https://b");
    // The 67 bytes are the whole file, comment and blank line included, though just one setting
    // would be brought. Settings are compared by key, so registry differs and the token is new.
    EXPECT_EQ(items(), Json::array({item(".npmrc", false, 67, true, false, 1, {"registry"},
                                         {"//registry.npmjs.org/:_authToken"}, 1)}));
    EXPECT_EQ(move(".npmrc"), Json({{"moved", 1}, {"differs", {"registry"}}}));
    // The home's file had no final newline, so one is added before the blank line; otherwise the
    // comment would run on from the registry line. The token's line loses its carriage return.
    EXPECT_EQ(read_text(user() / ".npmrc"),
              "registry=https://b\n\n# From the Caldrow workspace \"w1\", whose own folder npm used until Caldrow "
              "0.3.0-beta.13\n//registry.npmjs.org/:_authToken=abc\n");
    EXPECT_FALSE(fs::exists(ws() / ".npmrc"));
    // Unlike .ssh above, this file goes aside even though registry differs.
    EXPECT_TRUE(fs::exists(ws() / ".caldrow-moved" / ".npmrc"));
}

TEST_F(LeftBehindTest, OnlyWorkspaceFoldersWithAHomeAndAValidIdAreScanned) {
    write_text(home.data_dir() / "workspaces" / "bad.id" / "home" / "x", "x");
    write_text(home.data_dir() / "workspaces" / "nohome" / "other" / "x", "x");
    write_text(home.data_dir() / "workspaces" / "file", "x");
    write_text(ws("w2") / "y", "y");
    auto reply = h.call("left_behind_scan");
    ASSERT_TRUE(reply.ok);
    ASSERT_EQ(reply.value.size(), 1u);
    EXPECT_EQ(reply.value[0]["workspaceId"], "w2");
    EXPECT_TRUE(reply.value[0]["name"].is_null());
}

TEST_F(LeftBehindTest, NamedWorkspacesComeFirstByNameAndLabelTheNpmrcComment) {
    auto create = [&](const std::string& name) -> std::string {
        auto reply = h.call("workspace_create", {{"name", name}, {"agent", "claude"}, {"color", "blue"}});
        EXPECT_TRUE(reply.ok) << reply.value;
        return reply.ok ? reply.value["id"].get<std::string>() : "";
    };
    // Zed is created first, so the order Alpha, Zed can't come from creation. "gone" has a folder
    // but no record, and so comes last without a name.
    const std::string zed = create("Zed");
    const std::string alpha = create("Alpha");
    ASSERT_FALSE(zed.empty());
    ASSERT_FALSE(alpha.empty());
    for (const auto& id : {zed, alpha, std::string("gone")}) write_text(ws(id) / ".netrc", "machine " + id);

    auto reply = h.call("left_behind_scan");
    ASSERT_TRUE(reply.ok);
    ASSERT_EQ(reply.value.size(), 3u);
    EXPECT_EQ(reply.value[0]["name"], "Alpha");
    EXPECT_EQ(reply.value[1]["name"], "Zed");
    EXPECT_EQ(reply.value[2]["workspaceId"], "gone");
    EXPECT_TRUE(reply.value[2]["name"].is_null());

    write_text(ws(alpha) / ".npmrc", "a=1\n");
    write_text(user() / ".npmrc", "b=2\n");
    EXPECT_EQ(move(".npmrc", alpha), Json({{"moved", 1}, {"differs", Json::array()}}));
    EXPECT_EQ(read_text(user() / ".npmrc"),
              "b=2\n\n# From the Caldrow workspace \"Alpha\", whose own folder npm used until Caldrow "
              "0.3.0-beta.13\na=1\n");
}

TEST_F(LeftBehindTest, ArgumentsAndPathsAreCheckedBeforeAnythingMoves) {
    write_text(ws() / ".gitconfig", "x");
    struct Case {
        std::string command;
        Json args;
        std::string error;
    };
    // A workspace that doesn't exist gets the same answer as a path that isn't listed; only a
    // malformed id has a message of its own. Missing keys and wrong types are reported before
    // either.
    const std::vector<Case> cases = {
        {"left_behind_move", {{"workspaceId", "a/b"}, {"path", ".gitconfig"}}, "invalid workspace id: \"a/b\""},
        {"left_behind_put_aside", {{"workspaceId", ""}, {"path", "x"}}, "invalid workspace id: \"\""},
        {"left_behind_move", {{"workspaceId", "w1"}}, "command left_behind_move missing required key path"},
        {"left_behind_move", {{"path", "x"}}, "command left_behind_move missing required key workspaceId"},
        {"left_behind_put_aside", {{"workspaceId", "w1"}, {"path", false}},
         "invalid args `path` for command `left_behind_put_aside`: invalid type: boolean `false`, expected a string"},
        {"left_behind_move", {{"workspaceId", "w1"}, {"path", "../w1/home/.gitconfig"}},
         "../w1/home/.gitconfig has nothing to move."},
        {"left_behind_move", {{"workspaceId", "unknown"}, {"path", ".gitconfig"}}, ".gitconfig has nothing to move."},
        {"left_behind_put_aside", {{"workspaceId", "w1"}, {"path", ".zshrc"}}, ".zshrc isn't in the list."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(h.call(c.command, c.args).error(), c.error) << c.args.dump();
    }
    // None of the refused calls may have touched the one file that could really have been moved.
    EXPECT_TRUE(fs::exists(ws() / ".gitconfig"));
}

}  // namespace
}  // namespace caldrow
