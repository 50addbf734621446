/*
 * Checks how a session's transcript, one JSON entry per line, is reduced to the lines of the
 * current conversation. Small builders make entries linked by uuid and parentUuid,
 * conversation_lines gets them in file order, and the tests compare which uuids come back and in
 * what order. The later tests put transcripts on disk and read them through chat_history, for a
 * workspace or for the user's own folder, and check how a path becomes a project folder name.
 */
#include <sys/stat.h>
#include <sys/time.h>

#include "chat_fixture.h"
#include "claude_chat/history.h"
#include "claude_chat/transcripts.h"

namespace caldrow {
namespace {

namespace fs = std::filesystem;
using testing::write_text;

// 36 characters long. A copy one digit shorter is refused as an invalid id below.
constexpr const char* kSession = "0b6f5a8e-1111-2222-3333-444455556666";

// The parent is Json rather than a string so that a first entry can pass nullptr and get a JSON
// null.
Json user(const std::string& uuid, const Json& parent, const Json& content = "hi") {
    return {{"type", "user"}, {"uuid", uuid}, {"parentUuid", parent}, {"message", {{"role", "user"}, {"content", content}}}};
}
// message_id is separate from uuid because one reply can be split over several entries that share
// the message id.
Json assistant(const std::string& uuid, const Json& parent, const std::string& message_id, Json content = Json::array()) {
    return {{"type", "assistant"}, {"uuid", uuid}, {"parentUuid", parent}, {"message", {{"id", message_id}, {"content", content}}}};
}

std::string jsonl(const std::vector<Json>& entries) {
    std::string out;
    for (const auto& e : entries) out += e.dump() + "\n";
    return out;
}

// The uuids of the answered lines.
std::vector<std::string> uuids(const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    for (const auto& line : lines) {
        Json value = Json::parse(line);
        // An entry without a uuid shows up as "?" in a comparison instead of throwing.
        out.push_back(value.value("uuid", std::string("?")));
    }
    return out;
}

std::vector<std::string> lines_of(const std::vector<Json>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.dump());
    return out;
}

TEST(ConversationLines, FollowsTheBranchOfTheLastChainEntry) {
    // u1 → a1 → u2 (abandoned) ; a1 → u3 → a3 (current), then a side-chain line and a summary.
    auto got = conversation_lines(lines_of({
        user("u1", nullptr), assistant("a1", "u1", "m1"), user("u2", "a1"), user("u3", "a1"), assistant("a3", "u3", "m3"),
        {{"type", "assistant"}, {"uuid", "s1"}, {"parentUuid", "a3"}, {"isSidechain", true}},
        {{"type", "summary"}, {"summary", "x"}},
    }));
    // The walk starts at a3, as neither the side-chain line nor the summary counts, and goes a3,
    // u3, a1, u1 before being put in file order. u2 has the same parent as u3 but isn't on that
    // path.
    EXPECT_EQ(uuids(got), (std::vector<std::string>{"u1", "a1", "u3", "a3"}));
}

TEST(ConversationLines, CrossesCompactBoundaries) {
    const Json boundary = {{"type", "system"}, {"subtype", "compact_boundary"}, {"uuid", "b1"}, {"parentUuid", nullptr},
                           {"logicalParentUuid", "a1"}};
    auto got = conversation_lines(lines_of({user("u1", nullptr), assistant("a1", "u1", "m1"), user("x", nullptr),
                                            boundary, user("u2", "b1")}));
    // From u2 the walk reaches b1, whose parentUuid is null, and goes on through logicalParentUuid
    // to a1. So x is skipped although it stands nearer to the boundary.
    EXPECT_EQ(uuids(got), (std::vector<std::string>{"u1", "a1", "b1", "u2"}));

    // Without its logical parent in the file the walk goes on at the nearest earlier chain entry.
    Json lost = boundary;
    lost["logicalParentUuid"] = "gone";
    got = conversation_lines(lines_of({user("u1", nullptr), assistant("a1", "u1", "m1"), lost, user("u2", "b1")}));
    EXPECT_EQ(uuids(got), (std::vector<std::string>{"u1", "a1", "b1", "u2"}));

    const Json idle = {{"type", "system"}, {"subtype", "informational"}, {"uuid", "i1"}, {"parentUuid", "a1"},
                       {"content", "Compacted while idle to save space"}};
    Json other = idle;
    other["uuid"] = "i2";
    other["parentUuid"] = "i1";
    other["content"] = "Something else happened here";
    got = conversation_lines(lines_of({user("u1", nullptr), assistant("a1", "u1", "m1"), idle, other}));
    // The two notices have the same type and subtype, so it is the content that keeps i1 and drops
    // i2.
    EXPECT_EQ(uuids(got), (std::vector<std::string>{"u1", "a1", "i1"}));
}

TEST(ConversationLines, PullsInSplitRepliesAndTheirToolResults) {
    const Json use1 = {{"type", "tool_use"}, {"id", "t1"}};
    const Json use2 = {{"type", "tool_use"}, {"id", "t2"}};
    auto result = [](const std::string& id) { return Json{{"type", "tool_result"}, {"tool_use_id", id}}; };
    auto got = conversation_lines(lines_of({
        user("u1", nullptr),
        assistant("a1", "u1", "m1", Json::array({use1})),
        assistant("a2", "u1", "m1", Json::array({use2})),  // the same reply, hanging off the chain
        user("r2", "a2", Json::array({result("t2")})),      // its result, chained off the sibling
        user("r1", "a1", Json::array({result("t1")})),
        user("mixed", "a2", Json::array({result("t2"), {{"type", "text"}, {"text", "x"}}})),
        user("unknown", "a2", Json::array({result("t9")})),
        assistant("a3", "r1", "m3"),
    }));
    // The parent links give only u1, a1, r1, a3. a2 joins because it shares message id m1 with a1,
    // and r2 because it answers a2's t2. "mixed" stays out for its extra text block, "unknown"
    // because no entry asked for t9.
    EXPECT_EQ(uuids(got), (std::vector<std::string>{"u1", "a1", "a2", "r2", "r1", "a3"}));
}

TEST(ConversationLines, WithoutChainEntriesAnswersEveryShownLineAndKeepsTheLast5000) {
    const Json bad_uuid = {{"type", "user"}, {"uuid", 7}};  // undecodable: a blank entry
    const Json no_uuid = {{"type", "user"}, {"message", {{"content", "a"}}}};
    // Only no_uuid survives, returned with its text unchanged: the blank entry and the progress
    // line are not shown.
    auto got = conversation_lines(lines_of({bad_uuid, no_uuid, {{"type", "progress"}}}));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], no_uuid.dump());

    std::vector<Json> many;
    // One unbroken chain of 7000 entries, each the child of the one before, so the cap alone
    // shortens it. Dropping the oldest 2000 makes u2000 the first line.
    for (int i = 0; i < 7000; ++i) many.push_back(user("u" + std::to_string(i), i ? Json("u" + std::to_string(i - 1)) : Json()));
    got = conversation_lines(lines_of(many));
    ASSERT_EQ(got.size(), 5000u);
    EXPECT_EQ(uuids({got.front()})[0], "u2000");
}

TEST(ConversationLines, LinesThatBreakTheRulesNeverJoinTheChain) {
    const std::string fine = R"({"type":"user","uuid":"u1","message":{"content":[1, {"type":"text"}]}})";
    // Each bad line names u1 as its parent and would extend the chain if accepted. They fail on
    // text after the object, a numeric message id and a string for isSidechain, while the odd
    // content list in the first line does no harm.
    auto got = conversation_lines({
        fine,
        R"({"type":"user","uuid":"t1","parentUuid":"u1"} trailing)",
        R"({"type":"user","uuid":"t2","parentUuid":"u1","message":{"id":5}})",
        R"({"type":"user","uuid":"t3","parentUuid":"u1","isSidechain":"no"})",
    });
    EXPECT_EQ(got, (std::vector<std::string>{fine}));
}

class HistoryTest : public ChatFixture {};

TEST_F(HistoryTest, FindsTheSessionAndReadsOnlyTheLastWindow) {
    Workspace w = workspace("w1");
    seed(w);
    // The request carries no project path, so the session has to be found by its file name under
    // whichever project folder holds it.
    const fs::path project = home.data_dir() / "workspaces/w1/home/.claude/projects/-p";
    // 30 MiB: old lines, then a multi-byte filler line across the window start, then the chain.
    std::string text = jsonl({user("old", nullptr)});
    const std::string filler = "{\"type\":\"note\",\"text\":\"" + std::string(2, 'x');
    std::string big;
    while (text.size() + big.size() < 30u * 1024 * 1024) big += "\xC3\xA9";
    // u1 names "old" as its parent, so reading the whole file would put "old" in the answer. With
    // only the end read, the walk stops at u1, and the filler line cut by the window start must
    // not disturb it.
    text += filler + big + "\"}\n" + jsonl({user("u1", "old"), assistant("a1", "u1", "m1")});
    write_text(project / (std::string(kSession) + ".jsonl"), text);

    auto reply = h.call("chat_history", {{"workspaceId", "w1"}, {"sessionId", kSession}});
    ASSERT_TRUE(reply.ok) << reply.error();
    EXPECT_EQ(uuids(reply.value.get<std::vector<std::string>>()), (std::vector<std::string>{"u1", "a1"}));

    EXPECT_EQ(h.call("chat_history", {{"workspaceId", "w1"}, {"sessionId", "0b6f5a8e-1111-2222-3333-44445555666"}}).error(),
              "invalid session id: 0b6f5a8e-1111-2222-3333-44445555666");
    EXPECT_EQ(h.call("chat_history", {{"workspaceId", "a/b"}, {"sessionId", kSession}}).error(), "unknown workspace: a/b");
    EXPECT_EQ(h.call("chat_history", {{"workspaceId", "nope"}, {"sessionId", kSession}}).error(), "unknown workspace: nope");
    // Not found anywhere: empty. Without a workspace the user's own folder is read.
    auto none = h.call("chat_history", {{"workspaceId", nullptr}, {"sessionId", std::string(36, '-')}});
    ASSERT_TRUE(none.ok);
    EXPECT_EQ(none.value, Json::array());
    write_text(home.path() / ".claude/projects/-q" / (std::string(kSession) + ".jsonl"), jsonl({user("mine", nullptr)}));
    // The same session id also exists in w1 with two lines, so a single line shows that the user's
    // own file was read.
    EXPECT_EQ(h.call("chat_history", {{"workspaceId", nullptr}, {"sessionId", kSession}}).value.size(), 1u);
}

TEST(ProjectFolderName, ReplacesEveryUtf16UnitThatIsNotAnAsciiLetterOrDigit) {
    EXPECT_EQ(project_folder_name("/Users/me/my_app.web"), "-Users-me-my-app-web");
    // The last letter is two bytes in UTF-8 but one UTF-16 unit, so with the space before it there
    // are two dashes, not three.
    EXPECT_EQ(project_folder_name("/Users/me/Proj \xC3\x84"), "-Users-me-Proj--");
    // This character lies outside the basic plane and takes two UTF-16 units. Together with the
    // slash before it that makes three dashes.
    EXPECT_EQ(project_folder_name("/a/\xF0\x9F\x98\x80"), "-a---");
}

}  // namespace
}  // namespace caldrow
