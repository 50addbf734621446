/*
 * Checks what a chat with its own config folder gets from elsewhere: plugins and MCP servers from
 * the user's setup, a resumed session from another workspace, and the list of account folders. The
 * first test lays overlapping entries in the user's, the chat's and the project's files, then
 * compares the resulting arguments and the generated MCP file. The others call the session and
 * folder functions on small trees and look at what was moved, kept or listed.
 */
#include "chat_fixture.h"
#include "claude_chat/shared_config.h"
#include "claude_shared/config_dirs.h"

namespace caldrow {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::write_text;

class SharedConfigTest : public ChatFixture {
protected:
    fs::path user() const { return home.path() / ".claude"; }
    fs::path chat() const { return work.path() / "chat-config"; }
    // Creates the folder as well as naming it, so an entry for a missing plugin has to spell out
    // its path without this helper, as e@m does.
    fs::path plugin(const std::string& name) const {
        fs::create_directories(work.path() / "plugins" / name);
        return work.path() / "plugins" / name;
    }
};

TEST_F(SharedConfigTest, PassesTheUsersPluginsAndMcpServers) {
    const fs::path project = work.path() / "repo/app";
    fs::create_directories(project);
    fs::create_directories(work.path() / "repo/.git");
    write_text(user() / "settings.json", Json{{"enabledPlugins", {{"a@m", true}, {"b@m", true}, {"c@m", true}, {"d@m", false}, {"e@m", true}}}}.dump());
    // Of the two installs of a@m the user one wins, though it is listed second; b@m has only a
    // project install, and that is used. c@m repeats b's folder and adds no argument, d@m is
    // switched off, and e@m points to a folder that doesn't exist. Two plugins remain.
    write_text(user() / "plugins/installed_plugins.json",
               Json{{"plugins", {{"a@m", {{{"scope", "project"}, {"installPath", plugin("a-project")}}, {{"scope", "user"}, {"installPath", plugin("a-user")}}}},
                                 {"b@m", {{{"scope", "project"}, {"installPath", plugin("b")}}}},
                                 {"c@m", {{"installPath", plugin("b")}}},  // the same folder twice
                                 {"e@m", {{"installPath", (work.path() / "gone").string()}}}}}}.dump());
    write_text(chat() / "settings.json", Json{{"enabledPlugins", {{"x@m", false}}}}.dump());
    // Only db survives, with the project's command in place of the global one. web is dropped
    // because the repository's .mcp.json already names it, mine because the chat's own
    // .claude.json does, and bad because 3 is not an object.
    write_text(home.path() / ".claude.json",
               Json{{"mcpServers", {{"db", {{"command", "global"}}}, {"web", {{"url", "https://w"}}}, {"mine", {{"command", "m"}}}, {"bad", 3}}},
                    {"projects", {{project.string(), {{"mcpServers", {{"db", {{"command", "project"}}}}}}}}}}.dump());
    write_text(chat() / ".claude.json", Json{{"mcpServers", {{"mine", Json::object()}}}}.dump());
    // This lies one folder above the project, repo/app, so it counts only if parent folders are
    // searched too.
    write_text(work.path() / "repo/.mcp.json", Json{{"mcpServers", {{"web", Json::object()}}}}.dump());

    auto args = shared_claude_config(chat(), project.string());
    EXPECT_EQ(args, (std::vector<std::string>{"--plugin-dir", plugin("a-user").string(), "--plugin-dir", plugin("b").string(),
                                              "--mcp-config", (chat() / "caldrow-shared-mcp.json").string()}));
    EXPECT_EQ(read_text(chat() / "caldrow-shared-mcp.json"), "{\n  \"mcpServers\": {\n    \"db\": {\n      \"command\": \"project\"\n    }\n  }\n}");

    // Nothing left to share: the generated file goes.
    write_text(home.path() / ".claude.json", "{}");
    args = shared_claude_config(chat(), project.string());
    // Two plugins at two arguments each; the --mcp-config pair is gone along with its file.
    EXPECT_EQ(args.size(), 4u);
    EXPECT_FALSE(fs::exists(chat() / "caldrow-shared-mcp.json"));
    // The user's own folder needs nothing.
    EXPECT_TRUE(shared_claude_config(user(), project.string()).empty());
}

TEST_F(SharedConfigTest, ResumingMovesTheSessionIntoTheChatsFolder) {
    seed(workspace("w1"));
    seed(workspace("w2"));
    const std::string id = "1b6f5a8e-1111-2222-3333-444455556666";
    const fs::path other = home.data_dir() / "workspaces/w2/home/.claude";
    // A session is spread over three places, all keyed by its id: the transcript, a folder beside
    // it and its file history. All three have to arrive under the same relative paths.
    write_text(other / "projects/-p" / (id + ".jsonl"), "{}\n");
    write_text(other / "projects/-p" / id / "side.txt", "side");
    write_text(other / "file-history" / id / "v1", "v1");
    const fs::path mine = workspace_claude_dir("w1");
    ASSERT_TRUE(adopt_resumed_session(resume_search_dirs("w1"), mine, id));
    EXPECT_EQ(read_text(mine / "projects/-p" / (id + ".jsonl")), "{}\n");
    EXPECT_EQ(read_text(mine / "projects/-p" / id / "side.txt"), "side");
    EXPECT_EQ(read_text(mine / "file-history" / id / "v1"), "v1");
    EXPECT_FALSE(fs::exists(other / "projects/-p" / (id + ".jsonl")));
    // A second resume finds it at home and moves nothing.
    write_text(other / "projects/-q" / (id + ".jsonl"), "copy");
    // Finding the session already at home counts as success. The stray copy stays where it is, and
    // the next check needs it as its source.
    ASSERT_TRUE(adopt_resumed_session(resume_search_dirs("w1"), mine, id));
    EXPECT_TRUE(fs::exists(other / "projects/-q" / (id + ".jsonl")));

    // A move never replaces an existing target; it fails and names the path in the way.
    EXPECT_EQ(move_path(other / "projects/-q" / (id + ".jsonl"), mine / "projects/-p" / (id + ".jsonl")).error().message,
              "already there: " + (mine / "projects/-p" / (id + ".jsonl")).string());
}

TEST_F(SharedConfigTest, AccountFoldersAreEveryFolderInClaudeAccounts) {
    // The parent folder doesn't exist yet, which gives an empty list rather than an error.
    EXPECT_TRUE(account_config_dirs().empty());
    fs::create_directories(home.data_dir() / "claude-accounts/a1");
    write_text(home.data_dir() / "claude-accounts/stray.txt", "x");
    // A link to a folder counts as an account and is listed under its own name, not its target's;
    // the plain file and the dangling link are left out.
    fs::create_symlink(work.path(), home.data_dir() / "claude-accounts/linked");
    fs::create_symlink(work.path() / "gone", home.data_dir() / "claude-accounts/broken");
    auto dirs = account_config_dirs();
    // Sorted because the order of a directory listing is unspecified.
    std::sort(dirs.begin(), dirs.end());
    EXPECT_EQ(dirs, (std::vector<fs::path>{home.data_dir() / "claude-accounts/a1", home.data_dir() / "claude-accounts/linked"}));
}

}  // namespace
}  // namespace caldrow
