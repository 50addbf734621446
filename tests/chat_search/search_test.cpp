/*
 * Tests transcript search from the parsing of a query up to the chat_search command. The query
 * tests work on strings alone and check terms, the fragment used to pick lines, snippets and
 * marks. The fixture tests write sessions as files of JSON lines under a workspace root and an
 * account root, then examine the JSON that search_transcripts returns. File times rise with each
 * session written, which makes the newest-first order predictable. The last test follows the
 * generation counter through the command itself.
 */
#include <gtest/gtest.h>

#include <sys/time.h>
#include <utime.h>

#include <nlohmann/json.hpp>

#include "chat_search/query.h"
#include "chat_search/search.h"
#include "support/harness.h"
#include "support/temp_home.h"
#include "support/test_files.h"

namespace caldrow {
namespace {

namespace fs = std::filesystem;
using testing::write_text;

// Puts n in hex at the front and in decimal at the end: sid(10) is
// 0000000a-0000-4000-8000-000000000010. The 36 characters and the closing null fit the buffer.
std::string sid(int n) {
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%08x-0000-4000-8000-%012d", n, n);
    return buffer;
}

// Builds one transcript line. A user message holds its text as a plain string and an assistant
// message as a list of blocks, so the tests cover both shapes. An empty uuid leaves the field out.
std::string said(const std::string& role, const std::string& text, const std::string& uuid = "",
                 const std::string& stamp = "2026-01-02T03:04:05.678Z") {
    Json line = {{"type", role}, {"timestamp", stamp}};
    if (!uuid.empty()) line["uuid"] = uuid;
    line["message"] = role == "user" ? Json{{"content", text}} : Json{{"content", {{{"type", "text"}, {"text", text}}}}};
    return line.dump() + "\n";
}

// A tool call inside an assistant message, with neither uuid nor timestamp.
std::string tool(const std::string& name, const std::string& command) {
    return Json{{"type", "assistant"},
                {"message", {{"content", {{{"type", "tool_use"}, {"name", name}, {"input", {{"command", command}}}}}}}}}
               .dump() + "\n";
}

class SearchTest : public ::testing::Test {
protected:
    testing::TempDir dir;
    // Searches below run as generation 1 and count as current while this still holds 1; raising it
    // cancels them.
    std::atomic<std::uint64_t> counter{1};
    int next_time = 1000;

    // Call order decides age: the first session gets time 1000, the next 1001. Without set times,
    // files written in quick succession might not sort reliably.
    fs::path write_session(const std::string& root, int n, const std::string& text) {
        const fs::path path = dir.path() / root / "-p" / (sid(n) + ".jsonl");
        write_text(path, text);
        struct utimbuf times {next_time, next_time};
        ++next_time;  // later sessions are newer
        ::utime(path.c_str(), &times);
        return path;
    }
    // Searches both roots each time. Files under w1 belong to that workspace; the account root has
    // no workspace id, so its sessions are matched to `folders` by their working folder.
    Json search(const std::string& query, std::vector<WorkspaceFolder> folders = {}, SearchLimits limits = {}) {
        std::vector<SearchRoot> roots = {{"w1", dir.path() / "w1"}, {"", dir.path() / "acct"}};
        return search_transcripts(query, roots, folders, counter, 1, limits);
    }
};

TEST(SearchQuery, TermsFragmentAndBounds) {
    // Blanks are trimmed first, which leaves one character, too few for a query. 201 characters
    // are too many.
    EXPECT_FALSE(SearchQuery::parse(" a "));
    EXPECT_FALSE(SearchQuery::parse(std::string(201, 'x')));
    EXPECT_EQ(SearchQuery::parse(" ab ")->terms(), (std::vector<std::string>{"ab"}));
    // Words that differ only in case are one term, kept in the first spelling. The next check
    // shows the same for Ä and ä, so folding goes beyond ASCII.
    EXPECT_EQ(SearchQuery::parse("Foo foo FOO bar")->terms(), (std::vector<std::string>{"Foo", "bar"}));
    EXPECT_EQ(SearchQuery::parse("\xC3\x84pfel \xC3\xA4PFEL")->terms().size(), 1u);
    // Ten words are cut to eight terms, and single letters are fine once the whole query is long
    // enough.
    EXPECT_EQ(SearchQuery::parse("a b c d e f g h i j")->terms().size(), 8u);
    // A query can be valid and still offer no fragment to look for in the raw lines.
    EXPECT_FALSE(SearchQuery::parse("\xC3\xA9/\xC3\xA9")->fragment());
    // Quotes are escaped in the JSON lines, so the fragment has to come from the text between
    // them; "hello" is the longest such run.
    EXPECT_EQ(SearchQuery::parse("say \"hello\" wo")->fragment()->fragment(), "hello");
    EXPECT_EQ(longest_plain_fragment({"ab", "cd"}), "cd");  // the last of equal length

    FragmentFinder finder("Needle");
    const std::string hay = std::string(40, 'x') + "neEDLe" + std::string(3, 'y');
    EXPECT_EQ(finder.find(hay), 40u);
    // The search starts one byte past the match at 40, so nothing is left to find.
    EXPECT_EQ(finder.find(hay, 41), std::string::npos);
    EXPECT_EQ(finder.find("needl"), std::string::npos);
}

TEST(SearchQuery, SnippetsAndMarks) {
    // The dot is matched literally, not as a pattern.
    auto query = SearchQuery::parse("a.b");
    EXPECT_FALSE(query->match("axb"));
    EXPECT_TRUE(query->match("xa.b"));

    auto overlap = SearchQuery::parse("ab bc");
    auto snippet = overlap->match("xx abc yy");
    ASSERT_TRUE(snippet);
    EXPECT_EQ(snippet->text, "xx abc yy");
    // "ab" covers 3 to 5 and "bc" covers 4 to 6; overlapping marks join into one. The end is
    // exclusive.
    EXPECT_EQ(snippet->marks, (std::vector<std::pair<std::size_t, std::size_t>>{{3, 6}}));

    // Far into a long passage: a leading "…" (one unit), cut after a space, a trailing "…".
    auto word = SearchQuery::parse("\xC3\xA4pfel");
    std::string text;
    for (int i = 0; i < 30; ++i) text += "word ";
    text += "\xF0\x9F\x98\x80 \xC3\x84PFEL";
    for (int i = 0; i < 60; ++i) text += " tail";
    snippet = word->match(text);
    ASSERT_TRUE(snippet);
    EXPECT_TRUE(snippet->text.starts_with("\u2026word ")) << snippet->text;
    EXPECT_TRUE(snippet->text.ends_with("\u2026"));
    // "…" + 9 words of 5 + 2 units of the emoji + a space.
    ASSERT_EQ(snippet->marks.size(), 1u);
    // The emoji takes four bytes in UTF-8 but counts as two units here, as in UTF-16, so the mark
    // runs from 49 to 54.
    EXPECT_EQ(snippet->marks[0], (std::pair<std::size_t, std::size_t>{1 + 45 + 2 + 1, 1 + 45 + 2 + 1 + 5}));

    // With 48 characters before the match the text still fits, so nothing is cut and no ellipsis
    // is added.
    auto early = SearchQuery::parse("needle")->match(std::string(48, 'x') + "needle");
    EXPECT_EQ(early->text, std::string(48, 'x') + "needle");
}

TEST_F(SearchTest, OneHitPerSessionNewestFirstWithItsPassages) {
    std::string six;
    // Six matching messages, two more than a hit shows.
    for (int i = 0; i < 6; ++i) six += said("user", "deploy step " + std::to_string(i), "u" + std::to_string(i));
    write_session("w1", 1, six);
    write_session("w1", 2, said("user", "deploy one", "a") + tool("Bash", "deploy --prod") + said("assistant", "deploy two", "b") +
                               tool("Bash", "deploy --dry") + said("user", "deploy three", "c") + tool("Bash", "deploy again"));
    // The word stands only inside a system reminder, which isn't searched: the session counts as
    // searched but gives no hit.
    write_session("w1", 3, said("user", "<system-reminder>deploy</system-reminder>") + said("user", "nothing here"));

    Json result = search("DEPLOY");
    EXPECT_EQ(result["searched"], 3);
    EXPECT_FALSE(result["truncated"]);
    EXPECT_FALSE(result["cancelled"]);
    ASSERT_EQ(result["hits"].size(), 2u);
    const Json& newest = result["hits"][0];
    EXPECT_EQ(newest["sessionId"], sid(2));
    std::vector<std::string> roles;
    for (const auto& m : newest["matches"]) roles.push_back(m["role"]);
    // Of the three Bash calls only the first is shown; "deploy --dry" gives way to the later user
    // message, and `more` tells that passages were left out.
    EXPECT_EQ(roles, (std::vector<std::string>{"user", "tool", "assistant", "user"}));
    EXPECT_EQ(newest["matches"][1]["snippet"], "Bash: deploy --prod");
    // The default timestamp of said(), in milliseconds since 1970.
    EXPECT_EQ(newest["matches"][0]["at"], 1767323045678LL);
    EXPECT_TRUE(newest["more"]);
    EXPECT_EQ(newest["firstPrompt"], "deploy one");
    const Json& older = result["hits"][1];
    EXPECT_EQ(older["matches"].size(), 4u);
    EXPECT_TRUE(older["more"]);
    // Passages are kept from the start of the session, so the fourth is u3.
    EXPECT_EQ(older["matches"][3]["uuid"], "u3");
}

// A line nested deeper than the shared reader reads is skipped like any line it can't parse.
TEST_F(SearchTest, ADeeplyNestedLineIsSkippedNotACrash) {
    const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
    // The tool is named "deploy", so the line holds the search word and can't be passed over
    // merely for lacking it. The message after it must still be found.
    write_session("w1", 1, R"({"type":"assistant","message":{"content":[{"type":"tool_use","name":"deploy","input":)" + deep + "}]}}\n" +
                               said("user", "deploy now", "u"));
    Json result = search("deploy");
    ASSERT_EQ(result["hits"].size(), 1u) << result.dump();
    ASSERT_EQ(result["hits"][0]["matches"].size(), 1u);
    EXPECT_EQ(result["hits"][0]["matches"][0]["snippet"], "deploy now");
}

TEST_F(SearchTest, ReadsALongTranscriptPieceByPieceWithLinesAcrossThePieces) {
    std::string text;
    int filler = 0;
    // Adds whole lines until the text is at least `size` long, so the result may be somewhat
    // longer but never ends inside a line.
    auto pad_to = [&](std::size_t size) {
        while (text.size() < size) text += said("assistant", "filler words " + std::to_string(filler++));
    };
    pad_to(262'144 - 40);  // the next line starts just before the first piece ends
    text += said("user", "needle across the edge", "edge");
    // With 600,000 letters this line is longer than two pieces of 262,144 bytes together.
    text += said("assistant", std::string(600'000, 'x') + " needle after a line longer than a piece", "long");
    pad_to(1'500'000);
    std::string last = said("user", "the last needle", "last");
    last.pop_back();  // no line feed at the very end
    text += last;
    write_session("w1", 1, text);

    Json result = search("needle");
    ASSERT_EQ(result["hits"].size(), 1u);
    std::vector<std::string> found;
    for (const auto& m : result["hits"][0]["matches"]) found.push_back(m["uuid"]);
    // Passages come in file order, and three are below the limit of four, so `more` is false.
    EXPECT_EQ(found, (std::vector<std::string>{"edge", "long", "last"}));
    EXPECT_FALSE(result["hits"][0]["more"]);
}

TEST_F(SearchTest, CopiesAccountsAndLimits) {
    write_session("w1", 1, said("user", "shared words", "x1"));
    write_session("w1", 2, said("user", "shared words", "x1"));  // a resumed copy of the same lines
    Json result = search("shared");
    ASSERT_EQ(result["hits"].size(), 1u);
    // Both files hold a message with the same uuid; the newer session keeps it and the older one
    // gives no hit.
    EXPECT_EQ(result["hits"][0]["sessionId"], sid(2));

    Json in_app = Json::parse(said("user", "account words", "y1"));
    // said() can't set a working folder, so its line is parsed, extended and dumped again.
    in_app["cwd"] = "/p/app/src";
    write_session("acct", 3, in_app.dump() + "\n");
    write_session("acct", 4, said("user", "account words", "y2"));  // no working folder: dropped
    // /p and /p/app both contain /p/app/src, and the deeper one wins. /p/ap is a prefix of the
    // string but not a parent folder, so wc must not match.
    result = search("account", {{"wa", "/p"}, {"wb", "/p/app"}, {"wc", "/p/ap"}});
    ASSERT_EQ(result["hits"].size(), 1u);
    EXPECT_EQ(result["hits"][0]["workspaceId"], "wb");

    result = search("shared", {}, SearchLimits{1, std::chrono::seconds(8)});
    EXPECT_TRUE(result["truncated"]);
    EXPECT_EQ(result["hits"].size(), 1u);
    // With no time at all the search ends before the first session, and that counts as truncated,
    // not cancelled.
    result = search("words", {}, SearchLimits{50, std::chrono::nanoseconds(0)});
    EXPECT_TRUE(result["truncated"]);
    EXPECT_EQ(result["searched"], 0);
    counter = 2;  // a newer search began
    // "words" occurs in these sessions, so the empty list comes from the cancellation: a cancelled
    // search returns no partial hits.
    result = search("words");
    EXPECT_TRUE(result["cancelled"]);
    EXPECT_EQ(result["hits"], Json::array());
}

TEST_F(SearchTest, ManySessionsComeNewestFirstAndStopAtTheHitLimit) {
    // Sessions are scanned side by side: what comes back must still be the newest ones, in order.
    std::vector<std::string> newest_first;
    for (int n = 1; n <= 60; ++n) {
        std::string text;
        for (int k = 0; k < 50; ++k) text += said("assistant", "filler " + std::to_string(k));
        // Every third session lacks the word, which leaves 40 hits among 60 sessions.
        text += said("user", n % 3 ? "a quokka in session " + std::to_string(n) : "nothing", "u" + std::to_string(n));
        write_session("w1", n, text);
        // Later sessions are newer, so each goes to the front: 59, 58, 56, 55 and so on.
        if (n % 3) newest_first.insert(newest_first.begin(), sid(n));
    }
    auto ids = [](const Json& result) {
        std::vector<std::string> out;
        for (const auto& hit : result["hits"]) out.push_back(hit["sessionId"]);
        return out;
    };
    Json all = search("QUOKKA");
    EXPECT_EQ(ids(all), newest_first);
    EXPECT_EQ(all["searched"], 60);
    EXPECT_FALSE(all["truncated"]);

    Json ten = search("quokka", {}, SearchLimits{10, std::chrono::seconds(8)});
    EXPECT_EQ(ids(ten), std::vector<std::string>(newest_first.begin(), newest_first.begin() + 10));
    EXPECT_TRUE(ten["truncated"]);
    // Ten hits and five sessions without one make 15. Any older session scanned ahead by then must
    // not be counted.
    EXPECT_EQ(ten["searched"], 15);  // sessions 60 down to 46, of which 60, 57, 54, 51 and 48 hold nothing
}

TEST(ChatSearchCommand, ChecksTheWorkspaceAndCountsGenerations) {
    testing::TempHome home;
    testing::Harness h;
    // The id is refused before anything is searched, and the message shows it in quotes.
    EXPECT_EQ(h.call("chat_search", {{"query", "hello"}, {"workspaceId", "../x"}}).error(), R"(unknown workspace: "../x")");
    // Read after the refused call, so the difference at the end covers just the cancel and one
    // search, each adding one.
    const auto before = search_generation().load();
    ASSERT_TRUE(h.call("chat_search_cancel").ok);
    auto reply = h.call("chat_search", {{"query", "hello"}});
    ASSERT_TRUE(reply.ok) << reply.error();
    // Compared as text, which fixes the order of the keys as well as their values.
    EXPECT_EQ(reply.value.dump(), R"({"hits":[],"searched":0,"truncated":false,"cancelled":false})");
    EXPECT_EQ(search_generation().load(), before + 2);
}

}  // namespace
}  // namespace caldrow
