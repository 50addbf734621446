/*
 * Checks the commands that read and write the mcpServers member of a workspace's .claude.json. The
 * tests plant file contents, call a command and compare the text left on disk, which pins
 * formatting, member order and untouched neighbours. Reading is the lenient side: a broken file or
 * an unknown workspace reads as an empty object, while a write to either is refused and changes
 * nothing.
 */
#include <sys/stat.h>

#include "chat_fixture.h"

namespace caldrow {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::write_text;

class McpServersTest : public ChatFixture {
protected:
    // Tied to w1, the workspace SetUp seeds; a test that uses another id has to build its own
    // path.
    fs::path config() const { return home.data_dir() / "workspaces/w1/home/.claude"; }
    fs::path file() const { return config() / ".claude.json"; }
    void SetUp() override { seed(workspace("w1")); }
};

TEST_F(McpServersTest, WritesOnlyTheMemberAndKeepsTheRest) {
    EXPECT_EQ(h.call("mcp_servers_read", {{"workspaceId", "w1"}}).value, Json::object());
    const Json servers = {{"db", {{"type", "stdio"}, {"command", "npx"}, {"args", {"-y", "db server"}}, {"env", {{"A", "1"}}}}}};
    ASSERT_TRUE(h.call("mcp_servers_write", {{"workspaceId", "w1"}, {"servers", servers}}).ok);
    // Members come out in the order given, not sorted: type stays ahead of command, and args ahead
    // of env. The file has no final newline.
    EXPECT_EQ(read_text(file()), "{\n  \"mcpServers\": {\n    \"db\": {\n      \"type\": \"stdio\",\n      \"command\": \"npx\",\n"
                                 "      \"args\": [\n        \"-y\",\n        \"db server\"\n      ],\n      \"env\": {\n"
                                 "        \"A\": \"1\"\n      }\n    }\n  }\n}");
    struct stat st {};
    ASSERT_EQ(::stat(file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // The new servers replace the member whole, so old disappears, while projects and theme keep
    // their values and places.
    write_text(file(), R"({"projects":{"/p":{"x":1}},"theme":"dark","mcpServers":{"old":{}}})");
    ASSERT_TRUE(h.call("mcp_servers_write", {{"workspaceId", "w1"}, {"servers", {{"web", {{"type", "http"}, {"url", "https://x"}}}}}}).ok);
    Json written = Json::parse(read_text(file()));
    EXPECT_EQ(written.dump(), R"({"projects":{"/p":{"x":1}},"theme":"dark","mcpServers":{"web":{"type":"http","url":"https://x"}}})");
    EXPECT_EQ(h.call("mcp_servers_read", {{"workspaceId", "w1"}}).value.dump(), R"({"web":{"type":"http","url":"https://x"}})");
}

TEST_F(McpServersTest, RefusesWhatItCannotSafelyWrite) {
    // The trailing comma makes this invalid JSON.
    write_text(file(), R"({"mcpServers": {"a": 1},})");
    EXPECT_EQ(h.call("mcp_servers_read", {{"workspaceId", "w1"}}).value, Json::object());
    auto reply = h.call("mcp_servers_write", {{"workspaceId", "w1"}, {"servers", Json::object()}});
    EXPECT_TRUE(reply.error().starts_with(file().string() + " is not valid JSON (")) << reply.error();
    EXPECT_TRUE(reply.error().ends_with(") — refusing to overwrite it"));
    EXPECT_EQ(read_text(file()), R"({"mcpServers": {"a": 1},})");

    write_text(file(), "[1]");
    EXPECT_EQ(h.call("mcp_servers_write", {{"workspaceId", "w1"}, {"servers", Json::object()}}).error(),
              "config root is not a JSON object");
    // The file still holds [1], yet the error is about the argument: the servers value is checked
    // before the file's root.
    EXPECT_EQ(h.call("mcp_servers_write", {{"workspaceId", "w1"}, {"servers", Json::array()}}).error(),
              "mcpServers must be a JSON object");
    EXPECT_EQ(h.call("mcp_servers_read", {{"workspaceId", "a/b"}}).error(), "invalid workspace id");
    EXPECT_EQ(h.call("mcp_servers_write", {{"workspaceId", ""}, {"servers", Json::object()}}).error(), "invalid workspace id");

    // A well-formed id of no workspace gets no home folder.
    EXPECT_EQ(h.call("mcp_servers_write", {{"workspaceId", "ghost"}, {"servers", Json::object()}}).error(),
              "unknown workspace: ghost");
    // The refusal has to come before any folder is created, or a mistyped id would leave one
    // behind.
    EXPECT_FALSE(fs::exists(home.data_dir() / "workspaces/ghost"));
    EXPECT_EQ(h.call("mcp_servers_read", {{"workspaceId", "ghost"}}).value, Json::object());
}

}  // namespace
}  // namespace caldrow
