// Feedback reports against the fake service.

#include "feedback/report.h"
#include "support/auth_fixture.h"
#include "support/test_files.h"

namespace caldrow {
namespace {

using namespace caldrow::testing;

// Builds the arguments of "feedback_send"; without a screen the key is still there, as JSON null.
Json report(const std::string& kind, const std::string& message, bool diagnostics, Json screen = nullptr) {
    return {{"kind", kind}, {"message", message}, {"diagnostics", diagnostics}, {"screen", std::move(screen)}};
}

TEST_F(AuthTest, FeedbackChecksComeBeforeAnyRequest) {
    ASSERT_TRUE(sign_in().ok);
    // Signing in made requests of its own; they are dropped so that the empty list below speaks
    // for the feedback calls alone.
    service.clear_requests();
    // Thirteen characters with the spaces but nine without: the length is judged after trimming.
    EXPECT_EQ(app.call("feedback_send", report("bug", "  123456789  ", true)).error(),
              "Tell us a little more — at least a sentence.");
    // The kind is matched by case: "Bug" is refused, while "bug" and "IDEA" are known.
    EXPECT_EQ(app.call("feedback_send", report("Bug", "This is long enough", true)).error(),
              "unknown kind of report: \"Bug\"");
    EXPECT_TRUE(service.requests().empty());
    // Ten characters of several bytes each are enough.
    EXPECT_TRUE(app.call("feedback_send", report("IDEA", "éééééééééé", false)).ok);
}

TEST_F(AuthTest, FeedbackBodies) {
    // The message is long enough here, so the missing sign-in is what refuses it.
    EXPECT_EQ(app.call("feedback_send", report("bug", "Something went wrong", false)).error(), "not signed in");
    ASSERT_TRUE(sign_in().ok);
    ASSERT_TRUE(app.call("feedback_send", report("bug", "  Something went wrong  ", false, "  ")).ok);
    ASSERT_TRUE(app.call("feedback_send", report("other", "Something else entirely", true, "Settings")).ok);
    const auto sent = service.requests_to("POST", "/feedback");
    ASSERT_EQ(sent.size(), 2u);
    // The whole body is compared: the kind in capitals, the message trimmed, and no version or
    // page with diagnostics off and a blank screen.
    EXPECT_EQ(sent[0].body, R"({"kind":"BUG","message":"Something went wrong","source":"APP"})");
    const Json full = Json::parse(sent[1].body);
    EXPECT_EQ(full["appVersion"], CALDROW_VERSION);
    EXPECT_EQ(full["page"], "Settings");
    EXPECT_TRUE(sent[1].authorization.starts_with("Bearer "));
}

TEST_F(AuthTest, FeedbackRetriesAfterARefusedTokenAndNamesTheRateLimit) {
    ASSERT_TRUE(sign_in().ok);
    service.expire_access_tokens();
    EXPECT_TRUE(app.call("feedback_send", report("bug", "Something went wrong", false)).ok);
    // One call, two posts: the first is refused for its expired token and the second carries a new
    // one.
    EXPECT_EQ(service.requests_to("POST", "/feedback").size(), 2u);
    // The reply's own "slow down" is not shown; status 429 has a fixed text.
    service.script("POST", "/feedback", {429, R"({"message":"slow down"})"});
    EXPECT_EQ(app.call("feedback_send", report("bug", "Something went wrong", false)).error(),
              "Too many reports for now — try again in an hour.");
}

TEST_F(AuthTest, FeedbackSurvivesAHostilelyDeepReply) {
    ASSERT_TRUE(sign_in().ok);
    // A million arrays inside each other: code that recursed once per level would run out of
    // stack.
    const std::string deep = std::string(1'000'000, '[') + std::string(1'000'000, ']');
    service.script("POST", "/feedback", {200, R"({"success":true,"data":)" + deep + "}"});
    EXPECT_TRUE(app.call("feedback_send", report("bug", "Something went wrong", false)).ok);
    // The error reply gives no message that can be used, so the status code words the error.
    service.script("POST", "/feedback", {400, deep});
    EXPECT_EQ(app.call("feedback_send", report("bug", "Something went wrong", false)).error(),
              "Unexpected response from Caldrow (HTTP 400).");
}

TEST(FeedbackReport, OsVersionFromOsRelease) {
    TempDir dir;
    write_text(dir.path() / "pretty", "NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n");
    // Without PRETTY_NAME the answer is joined from NAME and VERSION_ID, here "Fedora 40"; with
    // neither, as in the next file, there is none.
    write_text(dir.path() / "plain", "NAME=Fedora\nVERSION_ID=40\n");
    write_text(dir.path() / "empty", "ID=x\n");
    EXPECT_EQ(os_version(dir.path() / "pretty"), "Debian GNU/Linux 12 (bookworm)");
    EXPECT_EQ(os_version(dir.path() / "plain"), "Fedora 40");
    EXPECT_EQ(os_version(dir.path() / "empty"), std::nullopt);
    EXPECT_EQ(os_version(dir.path() / "missing"), std::nullopt);
    // A missing os-release still sends the report with the app's version.
    const Json body = build_feedback_report("BUG", "message", true, std::nullopt, std::nullopt);
    EXPECT_EQ(body.dump(), R"({"kind":"BUG","message":"message","source":"APP","appVersion":")" CALDROW_VERSION R"("})");
}

}  // namespace
}  // namespace caldrow
