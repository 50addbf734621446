/*
 * Calls the ntfy_publish command through the harness and lets a recording HTTP server stand in for
 * the push service. The fixture's publish fills in a valid call, so each test names only the
 * arguments it changes, then looks at the reply, at the recorded requests or at both.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fakes/http_recorder.h"
#include "ntfy/publish.h"
#include "support/harness.h"
#include "support/temp_home.h"

namespace caldrow::testing {
namespace {

class NtfyTest : public ::testing::Test {
protected:
    // Members are constructed in this order, so the temporary home exists before the harness
    // starts and goes away after it.
    TempHome home;
    Harness harness{false};
    HttpRecorder server;

    Reply publish(Json args) {
        Json call = {{"server", server.base()}, {"topic", "caldrow-test"}, {"title", "Title"}, {"message", "Body"}};
        // Overwrites defaults of the same name and adds the rest, so {"topic", "a.b"} leaves
        // server, title and message valid.
        call.update(args);
        return harness.call("ntfy_publish", call);
    }
    // Needs at least one recorded request, since back() on an empty list is undefined.
    Json last_body() { return Json::parse(server.requests().back().body); }
};

TEST_F(NtfyTest, PostsJsonToTheServerRootWithTheTopicInTheBody) {
    auto reply = publish({{"server", "  " + server.base() + "///  "}, {"topic", "  my_topic-1 "}});
    ASSERT_TRUE(reply.ok) << reply.error();
    ASSERT_EQ(server.requests().size(), 1u);
    const auto request = server.requests()[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/");
    EXPECT_EQ(request.headers.at("content-type"), "application/json");
    // The exact text also pins what is filled in when the caller gives neither: priority 3 and the
    // tag robot.
    EXPECT_EQ(request.body,
              R"({"message":"Body","priority":3,"tags":["robot"],"title":"Title","topic":"my_topic-1"})");
    // No credentials travel to the push server.
    EXPECT_EQ(request.headers.count("authorization"), 0u);
}

TEST_F(NtfyTest, RefusesBadServersAndTopicsBeforeAnyRequest) {
    const std::string bad_server = "Server must be an http(s):// URL.";
    const std::string bad_topic = "Topic must be 1–64 chars of letters, digits, '-' or '_'.";
    struct Case {
        Json args;
        std::string error;
    } cases[] = {
        {{{"server", "   "}}, bad_server},
        {{{"server", "ftp://example.com"}}, bad_server},
        {{{"server", "HTTPS://example.com"}}, bad_server},
        {{{"server", "ftp://x"}, {"topic", "a.b"}}, bad_server},  // the server is checked first
        {{{"topic", std::string(65, 'a')}}, bad_topic},
        {{{"topic", ""}}, bad_topic},
        {{{"topic", "a.b"}}, bad_topic},
        {{{"topic", "a b"}}, bad_topic},
    };
    // The scheme is matched in lower case only, and 65 letters is one more than the longest topic.
    for (const auto& c : cases) {
        EXPECT_EQ(publish(c.args).error(), c.error) << c.args.dump();
    }
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(NtfyTest, ClampsPriorityCutsTextsAndKeepsFourValidTags) {
    ASSERT_TRUE(publish({{"priority", 0}}).ok);
    EXPECT_EQ(last_body()["priority"], 1);
    ASSERT_TRUE(publish({{"priority", 9}}).ok);
    EXPECT_EQ(last_body()["priority"], 5);

    // Tags are trimmed and filtered before they are counted: "has space" drops out and uses up no
    // place, so a_b still gets in as the fourth, and "sixth", though valid, is one too many.
    ASSERT_TRUE(publish({{"tags", {" warning ", "has space", "bell", "x+y", "a_b", "sixth"}}}).ok);
    EXPECT_EQ(last_body()["tags"], Json({"warning", "bell", "x+y", "a_b"}));
    // With no valid tag left the default comes back.
    ASSERT_TRUE(publish({{"tags", {"", "no way"}}}).ok);
    EXPECT_EQ(last_body()["tags"], Json({"robot"}));

    // 200 characters, each two bytes: cut to 120 characters, never inside one.
    std::string title;
    for (int i = 0; i < 200; ++i) title += "é";
    ASSERT_TRUE(publish({{"title", title}, {"message", std::string(1500, 'm')}}).ok);
    // 120 characters of two bytes each are 240 bytes.
    EXPECT_EQ(last_body()["title"].get<std::string>(), title.substr(0, 240));
    EXPECT_EQ(last_body()["message"].get<std::string>().size(), 1000u);

    // 9 is clamped but 256, one more than eight bits can hold, is refused as an argument. rfind
    // with position 0 tests for a prefix, so the rest of the message stays free.
    EXPECT_EQ(publish({{"priority", 256}}).error().rfind("invalid args `priority` for command `ntfy_publish`", 0), 0u);
}

TEST_F(NtfyTest, AnswersTheServersStatus) {
    server.set_fallback_status(201);
    EXPECT_TRUE(publish(Json::object()).ok);
    server.set_fallback_status(500);
    EXPECT_EQ(publish(Json::object()).error(), "ntfy responded 500 Internal Server Error");
    server.set_fallback_status(404);
    EXPECT_EQ(publish(Json::object()).error(), "ntfy responded 404 Not Found");
}

TEST_F(NtfyTest, AnUnreachableServerAnswersTheClientsSentence) {
    auto reply = publish({{"server", "http://127.0.0.1:1"}});
    EXPECT_FALSE(reply.ok);
    // The wording belongs to the HTTP client, so only its presence is checked.
    EXPECT_FALSE(reply.error().empty());
}

}  // namespace
}  // namespace caldrow::testing
