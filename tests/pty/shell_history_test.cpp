/*
 * Tests the reading of zsh and bash history at three levels: parsing text held in memory, merging
 * history files from several directories, and answering the shell_history command for stored
 * workspaces. The parser tests touch no disk. The others write history files under a temporary
 * directory, close them so the bytes are flushed, then read them back and check order, duplicates
 * and limits.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "pty/shell_history.h"
#include "support/temp_home.h"

namespace caldrow {
namespace {

namespace fs = std::filesystem;

// A time that is missing or does not parse becomes 0 and the command is kept. A bash stamp covers
// one command: after "ls -la" takes 1700000000, the next two lines get 0, and "# a comment" counts
// as a command because no number follows its #. A continued zsh command keeps its backslash and
// newline.
TEST(ShellHistoryParse, ZshAndBashForms) {
    struct Case {
        const char* name;
        bool zsh;
        std::string text;
        HistoryLines expected;
    } cases[] = {
        {"zsh extended", true, ": 1700000000:0;git status\n", {{1700000000, "git status"}}},
        {"zsh continued", true, ": 1700000000:0;echo one \\\ntwo\n: 1700000001:0;ls\n",
         {{1700000000, "echo one \\\ntwo"}, {1700000001, "ls"}}},
        {"zsh bad time", true, ": abc:0;pwd\r\n", {{0, "pwd"}}},
        {"zsh plain", true, "ls\n\ncd /tmp\n", {{0, "ls"}, {0, ""}, {0, "cd /tmp"}}},
        {"bash stamps", false, "#1700000000\nls -la\n# a comment\nmake\n",
         {{1700000000, "ls -la"}, {0, "# a comment"}, {0, "make"}}},
        {"bash crlf", false, "#1700000005\r\nls\r\n", {{1700000005, "ls"}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.zsh ? parse_zsh_history(c.text) : parse_bash_history(c.text), c.expected) << c.name;
    }
}

TEST(ShellHistoryParse, ZshMetafiedBytesAreRestored) {
    // "é" is C3 A9; zsh writes A9 as 0x83 then A9^0x20 = 0x89. Byte 0x83 itself is metafied too.
    EXPECT_EQ(unmetafy_zsh("caf\xC3\x83\x89"), "caf\xC3\xA9");
    // 0xA3 ^ 0x20 = 0x83, so the pair collapses to one byte; the x ends the hex escape and passes
    // through unchanged.
    EXPECT_EQ(unmetafy_zsh("\x83\xA3x"), "\x83x");
    EXPECT_EQ(unmetafy_zsh("plain"), "plain");
}

TEST(ShellHistory, DistinctCommandsMostRecentFirstAcrossWorkspaces) {
    testing::TempDir dir;
    const fs::path a = dir.path() / "a";
    const fs::path b = dir.path() / "b";
    fs::create_directories(a);
    fs::create_directories(b);
    // The spaces around ls must be trimmed, and its 200 must sort below the 300 written before it.
    std::ofstream(a / ".zsh_history") << ": 100:0;git status\n: 300:0;make\n: 200:0;  ls  \n";
    // The length limit is inclusive: 501 characters are dropped, 500 are kept. The kept line has
    // no stamp, so its time is 0 and it sorts last.
    std::ofstream(a / ".bash_history") << "#300\nmake test\n" << std::string(501, 'x') << "\n" << std::string(500, 'y')
                                       << "\n";
    std::ofstream(b / ".bash_history") << "#100\ngit status\n#400\nnpm ci\n";
    // The third directory does not exist and must simply add nothing.
    auto entries = read_shell_history({{"wa", a}, {"wb", b}, {"missing", dir.path() / "none"}});
    std::vector<std::tuple<std::string, std::string, std::int64_t>> got;
    for (const auto& e : entries) got.emplace_back(e.command, e.workspaceId, e.ts);
    const std::vector<std::tuple<std::string, std::string, std::int64_t>> expected = {
        {"npm ci", "wb", 400},
        {"make test", "wa", 300},
        {"make", "wa", 300},
        {"ls", "wa", 200},
        {"git status", "wb", 100},  // same time: the one read later wins
        {std::string(500, 'y'), "wa", 0},
    };
    EXPECT_EQ(got, expected);
    EXPECT_TRUE(read_shell_history({}).empty());
}

TEST(ShellHistory, OnlyTheLastFiveHundredEntriesOfAFileCount) {
    testing::TempDir dir;
    {
        // The inner scope closes the stream, so all lines are on disk before the read.
        std::ofstream out(dir.path() / ".bash_history");
        // Without stamps every time is 0, so position in the file alone decides the order.
        for (int i = 0; i < 10000; ++i) out << "cmd" << i << "\n";
    }
    auto entries = read_shell_history({{"w", dir.path()}});
    ASSERT_EQ(entries.size(), 500u);
    EXPECT_EQ(entries.front().command, "cmd9999");
    EXPECT_EQ(entries.back().command, "cmd9500");
}

TEST(ShellHistory, AtMostThreeThousandAnswered) {
    testing::TempDir dir;
    std::vector<HistorySource> sources;
    // 8 workspaces × 500 distinct commands = 4000, over the 3000 cap though no single file exceeds
    // its own 500.
    for (int w = 0; w < 8; ++w) {
        const fs::path home = dir.path() / std::to_string(w);
        fs::create_directories(home);
        std::ofstream out(home / ".bash_history");
        for (int i = 0; i < 500; ++i) out << "w" << w << "-" << i << "\n";
        sources.push_back({"w" + std::to_string(w), home});
    }
    auto entries = read_shell_history(sources);
    ASSERT_EQ(entries.size(), 3000u);
    // All times tie at 0, so the last line of the last source read leads.
    EXPECT_EQ(entries.front().command, "w7-499");
}

}  // namespace
}  // namespace caldrow

#include <nlohmann/json.hpp>

#include "support/harness.h"
#include "workspace/store.h"

namespace caldrow {
namespace {

TEST(ShellHistoryCommand, ReadsEveryStoredWorkspace) {
    testing::TempHome home;
    testing::Harness h;
    // With no workspaces the reply is an empty array, not null.
    EXPECT_EQ(h.call("shell_history").value, Json::array());
    std::vector<std::string> ids;
    for (const char* name : {"One", "Two"}) {
        auto created = h.call("workspace_create", Json{{"name", name}, {"agent", "shell"}, {"color", "red"},
                                                       {"cwd", home.path().string()}});
        ASSERT_TRUE(created.ok) << created.error();
        ids.push_back(created.value["id"].get<std::string>());
    }
    fs::create_directories(workspace_home_dir(ids[0]));
    fs::create_directories(workspace_home_dir(ids[1]));
    std::ofstream(workspace_home_dir(ids[0]) / ".zsh_history") << ": 50:0;make\n";
    // make at 60 beats the other workspace's make at 50, so only this workspace appears in the
    // reply.
    std::ofstream(workspace_home_dir(ids[1]) / ".bash_history") << "#60\nmake\n#40\nls\n";
    auto reply = h.call("shell_history");
    ASSERT_TRUE(reply.ok) << reply.error();
    EXPECT_EQ(reply.value, Json::parse(R"([{"command":"make","workspaceId":")" + ids[1] +
                                       R"(","ts":60},{"command":"ls","workspaceId":")" + ids[1] + R"(","ts":40}])"));
}

}  // namespace
}  // namespace caldrow
