/*
 * Checks the scan that lists what a project's Claude configuration can run or allow, and the chat
 * start that refuses a folder until the caller passes back the hashes of those findings. The tests
 * write settings and .mcp.json files to disk, scan them directly or through chat_folder_check, and
 * compare the results by position, so the order of the findings is part of what is expected. A
 * file the scan refuses to parse still yields a finding, and so stops a chat start as a hook does.
 */
#include <sys/stat.h>
#include <utime.h>

#include "chat_fixture.h"
#include "claude_chat/folder_trust.h"

namespace caldrow {
namespace {

namespace fs = std::filesystem;
using testing::write_text;

// The project is a child of the work folder, so a test can put files in its parent or replace the
// project folder itself.
class FolderTrustTest : public ChatFixture {
protected:
    fs::path folder() const { return work.path() / "proj"; }
    // A second call with the same name replaces the text. SetUp makes only the project folder, so
    // write_text has to create .claude.
    void settings(const std::string& text, const std::string& name = "settings.json") {
        write_text(folder() / ".claude" / name, text);
    }
    std::vector<std::string> whats() {
        std::vector<std::string> out;
        for (const auto& f : scan_project_folder(folder().string()).findings) out.push_back(f.file + ": " + f.what);
        return out;
    }
    std::vector<std::string> hashes() {
        std::vector<std::string> out;
        for (const auto& f : scan_project_folder(folder().string()).findings) out.push_back(f.hash);
        return out;
    }
    void SetUp() override { fs::create_directories(folder()); }
};

TEST_F(FolderTrustTest, DescribesWhatSettingsCanRun) {
    EXPECT_TRUE(whats().empty());
    // Ten variables show as eight names and "+2 more". The blank apiKeyHelper and the "default"
    // mode give no finding, and the enabled server "x" gets no line of its own because approving
    // every server already covers it.
    settings(R"({"hooks":{"PreToolUse":[],"Stop":[]},"env":{"a":1,"b":2,"c":3,"d":4,"e":5,"f":6,"g":7,"h":8,"i":9,"j":10},
                "apiKeyHelper":"   ","statusLine":{"command":"run\tthis\nnow"},"subagentStatusLine":3,
                "sandbox":{"ripgrep":"/bin/rg"},"enableAllProjectMcpServers":true,"enabledMcpjsonServers":["x"],
                "permissions":{"allow":["Bash"],"defaultMode":"default","additionalDirectories":["/a"]}})");
    // Hooks set to false are still reported, with an empty list of names, while a null env and a
    // false enableAllProjectMcpServers are not.
    settings(R"({"hooks":false,"env":null,"permissions":{"defaultMode":"acceptEdits"},"enableAllProjectMcpServers":false,
                "enabledMcpjsonServers":["db"]})",
             "settings.local.json");
    // Servers come out sorted by name, not in file order, and the argument 3 is left out of the
    // shown command because it isn't a string.
    write_text(folder() / ".mcp.json", R"({"mcpServers":{"web":{"url":"https://x.example"},"db":{"command":"npx","args":["-y","db",3]},"x":{}}})");
    EXPECT_EQ(whats(), (std::vector<std::string>{
                           ".claude/settings.json: Hooks (run commands): PreToolUse, Stop",
                           ".claude/settings.json: Environment variables: a, b, c, d, e, f, g, h +2 more",
                           ".claude/settings.json: statusLine: run this now",
                           ".claude/settings.json: subagentStatusLine: set",
                           ".claude/settings.json: sandbox.ripgrep: /bin/rg",
                           ".claude/settings.json: Approves every MCP server in .mcp.json",
                           ".claude/settings.json: Allowed without asking: Bash",
                           ".claude/settings.json: Extra folders Claude may use: /a",
                           ".claude/settings.local.json: Hooks (run commands): ",
                           ".claude/settings.local.json: Approves MCP servers: db",
                           ".claude/settings.local.json: Starts in acceptEdits mode",
                           ".mcp.json: MCP server \u201c" "db\u201d runs npx -y db",
                           ".mcp.json: MCP server \u201cweb\u201d connects to https://x.example",
                           ".mcp.json: MCP server \u201cx\u201d set up",
                       }));
    auto reply = h.call("chat_folder_check", {{"workspaceId", nullptr}, {"cwd", folder().string()}});
    ASSERT_TRUE(reply.ok) << reply.error();
    EXPECT_EQ(reply.value["folder"], folder().string());
    EXPECT_EQ(reply.value["mcpServers"], Json({"db", "web", "x"}));
    // 8 from settings.json, 3 from settings.local.json and 3 from .mcp.json.
    EXPECT_EQ(reply.value["findings"].size(), 14u);
    EXPECT_EQ(reply.value["findings"][0]["hash"].get<std::string>().size(), 64u);
    EXPECT_EQ(h.call("chat_folder_check", {{"workspaceId", "a/b"}, {"cwd", nullptr}}).error(), "invalid workspace id: a/b");
}

TEST_F(FolderTrustTest, HashesFollowContentNotLayout) {
    settings(R"({"hooks":{"Stop":[{"command":"a"}]},"env":{"X":"1"}})");
    const auto first = hashes();
    // Same values with other spacing and key order. The hooks finding still comes first although
    // env now leads the text.
    settings("{ \"env\" : {\"X\":\"1\"},\n  \"hooks\": {\"Stop\": [ {\"command\": \"a\"} ] } }");
    EXPECT_EQ(hashes(), first);
    settings(R"({"hooks":{"Stop":[{"command":"b"}]},"env":{"X":"1"}})");
    const auto changed = hashes();
    // Each finding has its own hash: the new command changes the hooks entry at 0 and leaves env
    // at 1 alone.
    EXPECT_NE(changed[0], first[0]);
    EXPECT_EQ(changed[1], first[1]);

    // Files that are not read are reported, and their hash follows the file.
    fs::remove(folder() / ".claude/settings.json");
    settings("{\"a\":1,}");
    // Kept outside .claude at first, so the same oversized file is met through a link and then,
    // after the rename, directly. Through the link it is reported as a link, not as too large.
    write_text(folder() / "big.json", std::string(2 * 1024 * 1024, ' '));
    fs::create_symlink(folder() / "big.json", folder() / ".claude/settings.local.json");
    EXPECT_EQ(whats(), (std::vector<std::string>{".claude/settings.json: This file isn't valid JSON — not checked",
                                                 ".claude/settings.local.json: This file is a link to another file — not checked"}));
    fs::remove(folder() / ".claude/settings.local.json");
    fs::rename(folder() / "big.json", folder() / ".claude/settings.local.json");
    // The byte FF can't occur in UTF-8, so this is reported as not being text rather than as bad
    // JSON.
    settings("{\"a\":\"\xFF\"}");
    EXPECT_EQ(whats(), (std::vector<std::string>{".claude/settings.json: This file isn't text — not checked",
                                                 ".claude/settings.local.json: This file is too large to check"}));
    const auto before = hashes();
    // Changes only the file's times, not its size or content. The hash of the oversized file must
    // follow, since its content isn't checked, while the other file's hash stays.
    struct utimbuf times {1000, 1000};
    ASSERT_EQ(::utime((folder() / ".claude/settings.local.json").c_str(), &times), 0);
    EXPECT_EQ(hashes()[0], before[0]);
    EXPECT_NE(hashes()[1], before[1]);
}

TEST_F(FolderTrustTest, LinkedClaudeFolderAndRepositoryRoot) {
    fs::create_directories(work.path() / "a");
    fs::create_directories(work.path() / "b");
    fs::create_symlink(work.path() / "a", folder() / ".claude");
    EXPECT_EQ(whats(), (std::vector<std::string>{".claude: This folder is a link to another folder — not checked"}));
    const auto first = hashes();
    fs::remove(folder() / ".claude");
    // Both targets are empty folders, so the difference in hash can't come from any settings
    // inside them.
    fs::create_symlink(work.path() / "b", folder() / ".claude");
    EXPECT_NE(hashes(), first);
    fs::remove(folder() / ".claude");

    // Inside a repository only the root's local settings count, labelled with the whole path.
    const fs::path repo = work.path() / "repo";
    fs::create_directories(repo / ".git");
    write_text(repo / ".claude/settings.json", R"({"hooks":{"Stop":[]}})");
    write_text(repo / ".claude/settings.local.json", R"({"env":{"K":"v"}})");
    fs::create_directories(repo / "sub");
    auto scan = scan_project_folder((repo / "sub").string());
    // Asserted, not just expected, because the next line indexes the list. The shared
    // settings.json at the root has a hook that must not appear.
    ASSERT_EQ(scan.findings.size(), 1u);
    EXPECT_EQ(scan.findings[0].file, (repo / ".claude/settings.local.json").string());
}

TEST_F(FolderTrustTest, ChatStartRefusesUntrustedFindings) {
    settings(R"({"hooks":{"Stop":[]}})");
    auto args = Json{{"cwd", folder().string()}};
    EXPECT_EQ(start("c1", args).error(), "folder-untrusted: .claude/settings.json: Hooks (run commands): Stop");
    // One hash per current finding lifts the refusal, and the refused attempt has not used up the
    // id "c1".
    args["trusted"] = hashes();
    ASSERT_TRUE(start("c1", args).ok);
    // Other agents skip the check.
    args["trusted"] = Json::array();
    args["agent"] = "codex";
    EXPECT_TRUE(start("c2", args).ok);
}

TEST_F(FolderTrustTest, AFolderThatBecameAFileOrAFifoIsGoneNotUnreadable) {
    settings(R"({"hooks":{"Stop":[]}})");
    // Opening a fifo for reading normally blocks until a writer appears, so a scan that simply
    // opened the path could hang here.
    for (const char* kind : {"file", "fifo"}) {
        fs::remove_all(folder());
        if (std::string(kind) == "file") write_text(folder(), "not a folder any more");
        else ASSERT_EQ(::mkfifo(folder().c_str(), 0600), 0);
        auto reply = h.call("chat_folder_check", {{"workspaceId", nullptr}, {"cwd", folder().string()}});
        ASSERT_TRUE(reply.ok) << reply.error();
        EXPECT_EQ(reply.value["findings"], Json::array()) << kind << ": " << reply.value.dump();
        // The start is where it is said, in the words the page shows as "This chat's folder no
        // longer exists".
        EXPECT_EQ(start(std::string("gone-") + kind, Json{{"cwd", folder().string()}}).error(),
                  "missing-folder: " + folder().string())
            << kind;
    }
}

// 100,000 levels of nesting (200 kB) under a key the scan hashes: refused like any file it can't
// parse, never a crash, in the folder's own settings and in a parent's .mcp.json alike.
TEST_F(FolderTrustTest, DeeplyNestedFilesAreRefusedWithAFindingNotACrash) {
    // The brackets balance, so the text is well-formed and only its depth can get it refused.
    const auto deep = [](const std::string& key) {
        return "{\"" + key + "\":" + std::string(100'000, '[') + std::string(100'000, ']') + "}";
    };
    settings(deep("hooks"));
    settings(deep("env"), "settings.local.json");
    // deep() returns a whole object, which becomes the definition of server "x". The file lies
    // above the project, so its finding carries the full path.
    write_text(work.path() / ".mcp.json", "{\"mcpServers\":{\"x\":" + deep("command") + "}}");
    const std::string parent_mcp = (work.path() / ".mcp.json").string();
    EXPECT_EQ(whats(), (std::vector<std::string>{".claude/settings.json: This file isn't valid JSON — not checked",
                                                 ".claude/settings.local.json: This file isn't valid JSON — not checked",
                                                 parent_mcp + ": This file isn't valid JSON — not checked"}));
    // Three findings exist, but the error names only the first.
    EXPECT_EQ(start("c1", Json{{"cwd", folder().string()}}).error(),
              "folder-untrusted: .claude/settings.json: This file isn't valid JSON — not checked");
    EXPECT_EQ(canonical_json_text(deep("a")), "");
}

TEST(ClipText, BlanksControlsAndCuts) {
    EXPECT_EQ(clip_text("a\tb\u202Ec  ", 10), "a b c");
    // The limit counts the ellipsis as one character: three letters plus the mark make 4, although
    // the mark takes three bytes in UTF-8.
    EXPECT_EQ(clip_text("abcdef", 4), "abc\u2026");
    // Keys are sorted and 1.50 becomes 1.5, but array order is kept.
    EXPECT_EQ(canonical_json_text(R"({"b":1.50,"a":[true,null,"x\n"]})"), R"({"a":[true,null,"x\n"],"b":1.5})");
}

}  // namespace
}  // namespace caldrow
