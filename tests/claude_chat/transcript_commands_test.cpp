/*
 * Checks how chat transcripts, stored as one JSON record per line, are summarised, listed,
 * deleted, restored and searched for tool calls. The first two tests call the summary and text
 * helpers directly. The others write files below the folders of a seeded workspace and then go
 * through h.call or delete_chats, comparing replies and what is left on disk. Several results
 * depend on file times or on a clock passed in, so the tests set these by hand before the call
 * that reads them.
 */
#include <sys/stat.h>
#include <utime.h>

#include <ctime>

#include "chat_fixture.h"
#include "claude_chat/session_summary.h"
#include "claude_chat/transcript_commands.h"
#include "claude_chat/transcripts.h"
#include "core/trusted_clock.h"

namespace caldrow {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::write_text;

// Builds an id in UUID shape from a small number, which appears in hex in front and in decimal at
// the end: sid(10) is 0000000a-0000-4000-8000-000000000010. The text has 36 characters, so it fits
// the buffer with its closing NUL.
std::string sid(int n) {
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%08x-0000-4000-8000-%012d", n, n);
    return buffer;
}

// dump() without an indent keeps the record on one line and escapes newlines inside strings, so
// the added newline is the only one and ends the record.
std::string line(const Json& value) { return value.dump() + "\n"; }
std::string prompt(const std::string& text) { return line({{"type", "user"}, {"message", {{"content", text}}}}); }

// Sets access and modification time in whole seconds, while chat_sessions replies in milliseconds:
// 3000 here becomes 3000000 there. A failing assertion leaves only this helper, and the calling
// test goes on.
void set_mtime(const fs::path& path, std::time_t seconds) {
    struct utimbuf times {seconds, seconds};
    ASSERT_EQ(::utime(path.c_str(), &times), 0);
}

class TranscriptCommandsTest : public ChatFixture {
protected:
    fs::path claude() const { return home.data_dir() / "workspaces/w1/home/.claude"; }
    fs::path account() const { return home.data_dir() / "claude-accounts/a1"; }
    // The commands look the workspace up by its id, so w1 has to exist before a test calls them.
    void SetUp() override { seed(workspace("w1")); }
};

TEST(SessionSummary, ReadsTitlesAndTheFirstRealPrompt) {
    testing::TempDir dir;
    const fs::path file = dir.path() / "s.jsonl";
    // The first two records show what is passed over. The reminder text is no prompt and its "rel"
    // is no absolute folder; the second record gives the folder, but its text is marked as meta.
    // The first prompt therefore comes from the third record.
    write_text(file, line({{"type", "user"}, {"cwd", "rel"}, {"message", {{"content", "<system-reminder>x"}}}}) +
                         line({{"type", "user"}, {"cwd", "/work/app"}, {"isMeta", true}, {"message", {{"content", "meta"}}}}) +
                         prompt("  How   do I\nbuild?  ") + prompt("second") +
                         line({{"type", "ai-title"}, {"aiTitle", "Old title"}}) +
                         line({{"type", "ai-title"}, {"aiTitle", "  "}}));
    auto summary = read_session_summary(file);
    ASSERT_TRUE(summary);
    // Runs of blanks and the newline shrink to one space each, and the ends are trimmed.
    EXPECT_EQ(summary->first_prompt, "How do I build?");
    EXPECT_FALSE(summary->title);  // a later blank generated title clears it
    EXPECT_EQ(summary->cwd, "/work/app");

    // A title near the end of a 10 MiB file is found in the tail.
    std::string big = prompt(std::string(300, 'p'));
    while (big.size() < 10u * 1024 * 1024) big += line({{"type", "assistant"}, {"message", {{"content", std::string(1000, 'a')}}}});
    // The title set by the user wins even though the generated one comes after it in the file.
    big += line({{"type", "custom-title"}, {"customTitle", "Mine"}}) + line({{"type", "ai-title"}, {"aiTitle", "Agent's"}});
    write_text(file, big);
    summary = read_session_summary(file);
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->title, "Mine");
    // The 300 letters are cut to 119 plus the ellipsis, 120 characters in all.
    EXPECT_EQ(summary->first_prompt, std::string(119, 'p') + "\u2026");

    // A prompt that holds just an image still counts as one and gets a placeholder text.
    write_text(file, line({{"type", "user"}, {"message", {{"content", Json::array({{{"type", "image"}}})}}}}));
    EXPECT_EQ(read_session_summary(file)->first_prompt, "(image)");
    // With neither a prompt nor a title there is nothing to show, so no summary is returned.
    write_text(file, line({{"type", "assistant"}, {"message", {{"content", "x"}}}}));
    EXPECT_FALSE(read_session_summary(file));
}

TEST(CleanPromptText, TurnsCommandWrappersIntoCommands) {
    // The name and the trimmed arguments are joined by one space. The next case shows that a
    // missing slash is put in front of the name.
    EXPECT_EQ(clean_prompt_text("<command-name>/review</command-name><command-args> 42 </command-args>", 0), "/review 42");
    EXPECT_EQ(clean_prompt_text("<command-name>clear</command-name>", 0), "/clear");
    EXPECT_EQ(clean_prompt_text("[Request interrupted by user]", 0), std::nullopt);
    // For blank text the second argument decides: 2 gives the image placeholder, 0 gives nothing.
    EXPECT_EQ(clean_prompt_text("   ", 2), "(image)");
    EXPECT_EQ(clean_prompt_text("   ", 0), std::nullopt);
    // Exactly 120 characters is still within the limit, so no ellipsis is added.
    EXPECT_EQ(clamp_display_text(std::string(120, 'x')), std::string(120, 'x'));
}

TEST_F(TranscriptCommandsTest, SessionsListNewestFirstOncePerSession) {
    const fs::path real = work.path() / "real";
    fs::create_directories(real);
    fs::create_symlink(real, work.path() / "link");
    const std::string link = (work.path() / "link").string();
    // The folder name is derived from the path, so the link and its target lead to two project
    // folders. A request for the link has to find the sessions of both.
    const fs::path by_link = claude() / "projects" / project_folder_name(link);
    const fs::path by_real = claude() / "projects" / project_folder_name(fs::canonical(real).string());
    write_text(by_link / (sid(1) + ".jsonl"), prompt("first"));
    set_mtime(by_link / (sid(1) + ".jsonl"), 1000);
    // This session has a title but no prompt, which is enough to be listed, with an empty
    // firstPrompt.
    write_text(by_real / (sid(2) + ".jsonl"), line({{"type", "custom-title"}, {"customTitle", "Named"}}));
    set_mtime(by_real / (sid(2) + ".jsonl"), 3000);
    // The same session in an account folder, newer: listed once with the newer time.
    write_text(account() / "projects" / project_folder_name(link) / (sid(1) + ".jsonl"), prompt("copy"));
    set_mtime(account() / "projects" / project_folder_name(link) / (sid(1) + ".jsonl"), 2000);
    write_text(by_real / (sid(3) + ".jsonl"), line({{"type", "assistant"}}));  // no prompt, no title
    // The link leads to a valid transcript, yet sid(4) must not show up in the list, because links
    // are passed over.
    fs::create_symlink(by_real / (sid(2) + ".jsonl"), by_real / (sid(4) + ".jsonl"));

    auto reply = h.call("chat_sessions", {{"workspaceId", "w1"}, {"cwd", link}});
    ASSERT_TRUE(reply.ok) << reply.error();
    // Session 2, at 3000 seconds, comes before session 1, at 2000. The newer copy of session 1
    // supplies its prompt as well as its time, hence "copy" and not "first".
    EXPECT_EQ(reply.value.dump(), "[{\"sessionId\":\"" + sid(2) + R"(","modifiedAt":3000000,"firstPrompt":"","title":"Named"},)" +
                                      "{\"sessionId\":\"" + sid(1) + R"(","modifiedAt":2000000,"firstPrompt":"copy","title":null}])");
    EXPECT_EQ(h.call("chat_sessions", {{"workspaceId", "w1"}, {"cwd", "rel/x"}}).error(), "invalid folder: rel/x");
    EXPECT_EQ(h.call("chat_sessions", {{"workspaceId", "zz"}, {"cwd", "/x"}}).error(), "unknown workspace: zz");
}

TEST_F(TranscriptCommandsTest, TrashMovesSessionsAndPutsThemBack) {
    const fs::path project = claude() / "projects/-p";
    write_text(project / (sid(1) + ".jsonl"), prompt("one"));
    // A session can have a folder of the same name beside its transcript. Both have to move
    // together and come back together.
    write_text(project / sid(1) / "tool-results.txt", "side");
    const fs::path trash = home.data_dir() / "chat-trash";

    // Old entries: 29 days and exactly 30 survive; a millisecond more, 31 days and damaged ones go.
    const std::uint64_t day = 86'400'000;
    // A fixed time, day 100, makes the ages exact: the entry stamped day 70 is precisely 30 days
    // old and stays, while one stamped a millisecond earlier goes.
    const std::uint64_t now = 100 * day;
    write_text(trash / sid(7) / "entry.json", R"({"project":"-p","workspaceId":null,"deletedAt":)" + std::to_string(now - 29 * day) + "}");
    write_text(trash / sid(8) / "entry.json", R"({"project":"-p","workspaceId":null,"deletedAt":)" + std::to_string(now - 31 * day) + "}");
    write_text(trash / sid(9) / "entry.json", "{damaged");
    write_text(trash / sid(10) / "entry.json", R"({"project":"-p","workspaceId":null,"deletedAt":)" + std::to_string(now - 30 * day) + "}");
    write_text(trash / sid(11) / "entry.json", R"({"project":"-p","workspaceId":null,"deletedAt":)" + std::to_string(now - 30 * day - 1) + "}");
    // The id given twice is reported once, and sid(2), which has no transcript, is left out
    // without an error. Both clock readings agree here, so old entries may expire.
    auto moved = delete_chats(h.state.get<WorkspaceStore>(), std::string("w1"), {sid(1), sid(2), sid(1)},
                              ClockNow{static_cast<std::int64_t>(now), static_cast<std::int64_t>(now)});
    ASSERT_TRUE(moved) << moved.error().message;
    EXPECT_EQ(*moved, (std::vector<std::string>{sid(1)}));
    EXPECT_TRUE(fs::exists(trash / sid(7)));
    EXPECT_FALSE(fs::exists(trash / sid(8)));
    EXPECT_FALSE(fs::exists(trash / sid(9)));
    EXPECT_TRUE(fs::exists(trash / sid(10)));
    EXPECT_FALSE(fs::exists(trash / sid(11)));
    // The entry keeps the project folder, the workspace and the time. The restore below succeeds
    // for w1 and not for w2.
    EXPECT_EQ(read_text(trash / sid(1) / "entry.json"), R"({"project":"-p","workspaceId":"w1","deletedAt":)" + std::to_string(now) + "}");
    EXPECT_EQ(read_text(trash / sid(1) / "files/tool-results.txt"), "side");
    EXPECT_FALSE(fs::exists(project / (sid(1) + ".jsonl")));

    // Another workspace, or a transcript the agent recreated, brings nothing back.
    seed(workspace("w2"));
    // The reply is the number of sessions brought back, so a refusal shows as 0 and not as an
    // error.
    EXPECT_EQ(h.call("chat_restore", {{"workspaceId", "w2"}, {"sessionIds", {sid(1)}}}).value, 0);
    // A transcript already in place blocks the restore, so newer content is not overwritten. Once
    // it is removed, the same call works.
    write_text(project / (sid(1) + ".jsonl"), "new");
    EXPECT_EQ(h.call("chat_restore", {{"workspaceId", "w1"}, {"sessionIds", {sid(1)}}}).value, 0);
    fs::remove(project / (sid(1) + ".jsonl"));
    // sid(5) was never in the trash and simply does not count, so two ids give 1.
    EXPECT_EQ(h.call("chat_restore", {{"workspaceId", "w1"}, {"sessionIds", {sid(1), sid(5)}}}).value, 1);
    EXPECT_EQ(read_text(project / (sid(1) + ".jsonl")), prompt("one"));
    EXPECT_EQ(read_text(project / sid(1) / "tool-results.txt"), "side");
    EXPECT_FALSE(fs::exists(trash / sid(1)));

    // The ids are handled in order, and a bad one ends the call with an error after earlier ones
    // have moved. A caller can't take the error to mean that nothing changed.
    EXPECT_EQ(h.call("chat_delete", {{"workspaceId", "w1"}, {"sessionIds", {sid(1), "bad"}}}).error(), "invalid session id: bad");
    EXPECT_TRUE(fs::exists(trash / sid(1)));  // the first stays moved
}

// The clock far ahead of what the data folder can vouch for: deleting a chat expires none of the
// old ones, and the new entry is stamped with the clock as it reads.
TEST_F(TranscriptCommandsTest, AnUntrustedClockExpiresNoDeletedChat) {
    const fs::path project = claude() / "projects/-p";
    write_text(project / (sid(1) + ".jsonl"), prompt("one"));
    const fs::path trash = home.data_dir() / "chat-trash";
    const std::int64_t day = 86'400'000;
    const std::int64_t now = 100 * day;
    write_text(trash / sid(7) / "entry.json", R"({"project":"-p","workspaceId":null,"deletedAt":)" + std::to_string(now - 31 * day) + "}");
    // The first reading is empty and the second stands at day 160. By either day 100 or day 160
    // the old entry, stamped day 69, is past the 30 days, so only the missing reading keeps it.
    auto moved = delete_chats(h.state.get<WorkspaceStore>(), std::string("w1"), {sid(1)}, ClockNow{std::nullopt, now + 60 * day});
    ASSERT_TRUE(moved) << moved.error().message;
    EXPECT_TRUE(fs::exists(trash / sid(7)));
    EXPECT_EQ(read_text(trash / sid(1) / "entry.json"),
              R"({"project":"-p","workspaceId":"w1","deletedAt":)" + std::to_string(now + 60 * day) + "}");
}

TEST_F(TranscriptCommandsTest, PrecompactOffersAFreshMatchingSummary) {
    const fs::path project = claude() / "projects/-p";
    const std::string id = sid(1);
    // The transcript's one uuid is u-7. A summary is offered only when its precomputedAtUuid fits
    // the transcript, which the u-8 case below does not.
    write_text(project / (id + ".jsonl"), line({{"type", "user"}, {"uuid", "u-7"}}));
    // The summary may lie inside the session's folder or next to the transcript. When both exist,
    // the one inside the folder is used.
    const fs::path side = project / id / "precompact.json";
    const fs::path beside = project / (id + ".precompact.json");
    auto call = [&] { return h.call("chat_precompact", {{"workspaceId", "w1"}, {"sessionId", id}}).value; };
    const Json good = {{"sessionId", id}, {"summaryText", "<summary>x</summary>"}, {"precomputedAtUuid", "u-7"}};

    EXPECT_TRUE(call().is_null());
    write_text(beside, Json{{"sessionId", id}, {"summaryText", "beside"}, {"precomputedAtUuid", "u-7"}, {"preCompactTokens", 12}}.dump());
    EXPECT_EQ(call().dump(), R"({"summary":"beside","preCompactTokens":12})");
    write_text(side, good.dump());
    // The file next to the transcript still exists here, so this answer shows which one wins. A
    // missing token count is reported as 0.
    EXPECT_EQ(call().dump(), R"({"summary":"<summary>x</summary>","preCompactTokens":0})");

    // The command takes no time from the caller, so the file times are set relative to the real
    // clock. Six days old is still offered, eight days is not.
    const std::time_t now = std::time(nullptr);
    set_mtime(side, now - 6 * 86400);
    EXPECT_FALSE(call().is_null());
    set_mtime(side, now - 8 * 86400);
    // Both files must be old, otherwise the second could still be offered in place of the first.
    set_mtime(beside, now - 8 * 86400);
    EXPECT_TRUE(call().is_null());

    // Each case breaks one condition: another session's id, a summary of blanks only, and a uuid
    // the transcript does not have.
    struct Case {
        Json file;
    } cases[] = {{{{"sessionId", sid(2)}, {"summaryText", "s"}, {"precomputedAtUuid", "u-7"}}},
                 {{{"sessionId", id}, {"summaryText", "   "}, {"precomputedAtUuid", "u-7"}}},
                 {{{"sessionId", id}, {"summaryText", "s"}, {"precomputedAtUuid", "u-8"}}}};
    fs::remove(beside);
    for (const auto& c : cases) {
        // Writing the file also renews its modification time, so the null answer comes from the
        // content and not from the age set above.
        write_text(side, c.file.dump());
        EXPECT_TRUE(call().is_null()) << c.file.dump();
    }
    // A link is not the agent's file.
    fs::remove(side);
    // The content is the accepted one from above, so only the link can be the reason for the null
    // answer.
    write_text(work.path() / "elsewhere.json", good.dump());
    fs::create_symlink(work.path() / "elsewhere.json", side);
    EXPECT_TRUE(call().is_null());
}

TEST_F(TranscriptCommandsTest, ToolCallsOfTheNewestSession) {
    std::string text;
    // These 45 calls and the three added below make 48. The default reply holds the last 30, so
    // index 25 is call 43, index 26 is call 44 and the three extra ones are 27 to 29.
    for (int i = 0; i < 45; ++i) {
        text += line({{"type", "assistant"}, {"timestamp", "t" + std::to_string(i)},
                      {"message", {{"content", {{{"type", "tool_use"}, {"id", "c" + std::to_string(i)}, {"name", "Bash"},
                                                 {"input", {{"command", std::to_string(i) + std::string(200, 'x')}}}}}}}}});
    }
    // A result is matched to its call by id. With is_error set the call becomes "error", without
    // it "ok", and a call with no result stays "running".
    text += line({{"type", "user"}, {"message", {{"content", {{{"type", "tool_result"}, {"tool_use_id", "c44"}, {"is_error", true}}}}}}});
    text += line({{"type", "user"}, {"message", {{"content", {{{"type", "tool_result"}, {"tool_use_id", "c43"}}}}}}});
    text += line({{"type", "assistant"}, {"message", {{"content", {{{"type", "tool_use"}, {"name", "Read"}, {"input", {{"file_path", "/a/b/c.txt"}}}},
                                                                   {{"type", "tool_use"}, {"name", "TodoWrite"}, {"input", {{"z", "last"}, {"b", "first"}, {"a", 1}}}},
                                                                   {{"type", "tool_use"}, {"input", {{"todos", Json::array()}}}}}}}}});
    write_text(claude() / "projects/-p" / (sid(1) + ".jsonl"), text);
    write_text(claude() / "projects/-q" / (sid(2) + ".jsonl"), prompt("older"));
    // Makes the other session older, so that the calls are read from sid(1).
    set_mtime(claude() / "projects/-q" / (sid(2) + ".jsonl"), 1000);

    auto calls = h.call("claude_tool_calls", {{"workspaceId", "w1"}}).value;
    ASSERT_EQ(calls.size(), 30u);
    // The command is 202 characters long. The preview keeps 80 of them, "43" and 78 letters, and
    // then the ellipsis.
    EXPECT_EQ(calls[25].dump(), R"({"name":"Bash","preview":"43)" + std::string(78, 'x') + "\u2026" + R"(","timestamp":"t43","status":"ok"})");
    EXPECT_EQ(calls[26]["status"], "error");
    // A file path is shortened to its last two parts, and a record without a timestamp gives null.
    EXPECT_EQ(calls[27].dump(), R"({"name":"Read","preview":"b/c.txt","timestamp":null,"status":"running"})");
    // The text comes from "b": "a" holds a number, and "z" sorts after "b" although it is given
    // first.
    EXPECT_EQ(calls[28]["preview"], "first");
    // A call without a name is shown as "tool", and an input with no text in it gives an empty
    // preview.
    EXPECT_EQ(calls[29].dump(), R"({"name":"tool","preview":"","timestamp":null,"status":"running"})");
    EXPECT_EQ(h.call("claude_tool_calls", {{"workspaceId", "w1"}, {"limit", 100}}).value.size(), 48u);
    EXPECT_EQ(h.call("claude_tool_calls", {{"workspaceId", "w1"}, {"limit", 0}}).value, Json::array());
    // A workspace id that can't be used gives an empty list here, where chat_sessions replies with
    // an error. A negative limit, though, is refused.
    EXPECT_EQ(h.call("claude_tool_calls", {{"workspaceId", "a/b"}}).value, Json::array());
    EXPECT_FALSE(h.call("claude_tool_calls", {{"workspaceId", "w1"}, {"limit", -1}}).ok);
}

// A line nested deeper than the shared reader reads is skipped like any line it can't parse.
TEST_F(TranscriptCommandsTest, ADeeplyNestedLineIsSkippedNotACrash) {
    const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
    // The nested value is spliced in as text, which keeps this test from having to build or dump
    // such a deep Json value itself.
    std::string text = R"({"type":"assistant","message":{"content":[{"type":"tool_use","id":"d","name":"Bash","input":{"command":)" +
                       deep + "}}]}}\n";
    text += line({{"type", "assistant"}, {"message", {{"content", {{{"type", "tool_use"}, {"name", "Bash"}, {"input", {{"command", "ls"}}}}}}}}});
    write_text(claude() / "projects/-p" / (sid(1) + ".jsonl"), text);
    const auto calls = h.call("claude_tool_calls", {{"workspaceId", "w1"}}).value;
    // The one call found comes from the line after the nested one, so reading goes on past the
    // skipped line.
    ASSERT_EQ(calls.size(), 1u) << calls.dump();
    EXPECT_EQ(calls[0]["preview"], "ls");
}

}  // namespace
}  // namespace caldrow
