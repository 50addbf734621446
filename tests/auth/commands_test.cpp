// The sign-in, session and profile commands against the fake service.

#include <future>
#include <thread>

#include "auth/session_view.h"
#include "support/auth_fixture.h"

namespace caldrow {
namespace {

using namespace caldrow::testing;

// Calls the account commands by name through the app harness, with JSON arguments in and a Reply
// out. The tests then look in up to three places: the view or error returned, the requests the
// fake service logged, and the saved session that stored() reads back. Scripted replies are used
// up one per request, after which the fake service answers by its own rules again. The later tests
// add a second harness for a restarted app and a second thread for a sign-out in mid-request.
TEST_F(AuthTest, LoginSendsTheTrimmedAddressAndThePasswordAsTyped) {
    service.add_user(kEmail, " secret12 ", R"({"firstName":"Ada","lastName":"Lovelace"})");
    const Reply view = app.call("auth_login", {{"email", "  ada@example.com "}, {"password", " secret12 "}});
    ASSERT_TRUE(view.ok) << view.error();
    EXPECT_EQ(view.value, Json::parse(R"({"user":{"email":"ada@example.com","name":"Ada Lovelace",
        "method":"password","admin":false},"offline":false})"));
    const auto sent = service.requests_to("POST", "/auth/login");
    ASSERT_EQ(sent.size(), 1u);
    // The whole body is compared, so an extra field would fail as well. The address loses its
    // spaces while the password keeps them, since they may be part of it.
    EXPECT_EQ(sent[0].body, R"({"email":"ada@example.com","password":" secret12 "})");
    EXPECT_EQ(sent[0].authorization, "");
    EXPECT_EQ(Json::parse(*stored())["method"], "password");
}

TEST_F(AuthTest, LoginRefusals) {
    // Each body arrives with a 401. An empty one and "INVALID CREDENTIALS" become the app's own
    // sentence, the Google text is replaced by advice the user can follow, and other messages are
    // shown as sent apart from outer spaces.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "Incorrect email or password."},
        {R"({"message":"INVALID CREDENTIALS"})", "Incorrect email or password."},
        {R"({"message":"Invalid email or password."})", "Invalid email or password."},
        {R"({"message":"Use Google Sign-In for this account"})",
         "This account signs in with Google, which the app doesn't support yet. Use “Email me a code” instead."},
        {R"({"message":"  Account locked  "})", "Account locked"},
    };
    for (const auto& [body, sentence] : cases) {
        SCOPED_TRACE(body);
        service.script("POST", "/auth/login", {401, body});
        EXPECT_EQ(sign_in().error(), sentence);
    }
    service.script("POST", "/auth/login", {500, "<html>oops</html>", "text/html"});
    EXPECT_EQ(sign_in().error(), "Caldrow is having trouble right now — try again in a moment.");
    // Checked once after all the refusals: none of them may leave a saved session behind.
    EXPECT_EQ(stored(), std::nullopt);
}

TEST_F(AuthTest, CodeSignInAndItsRequests) {
    EXPECT_TRUE(app.call("auth_request_magic", {{"email", " grace@example.com "}}).value.is_null());
    EXPECT_EQ(service.requests_to("POST", "/auth/magic")[0].body, R"({"email":"grace@example.com"})");
    EXPECT_EQ(app.call("auth_verify_magic", {{"email", "grace@example.com"}, {"code", "000000"}}).error(),
              "That code is incorrect or expired.");
    const Reply view = app.call("auth_verify_magic", {{"email", "grace@example.com"}, {"code", " 123456 "}});
    ASSERT_TRUE(view.ok) << view.error();
    EXPECT_EQ(view.value["user"]["method"], "magic");
    // A user without a name shows as null, not as an empty string.
    EXPECT_TRUE(view.value["user"]["name"].is_null());

    // Sending a code is judged by HTTP status alone, so a 200 passes even though its envelope says
    // failure.
    service.script("POST", "/auth/magic", {200, R"({"success":false,"message":"no"})"});
    EXPECT_TRUE(app.call("auth_request_magic", {{"email", "a@b.co"}}).ok);
    // A 401 without text gets the command's own sentence, and one with text, such as "Too soon"
    // below, is shown as sent.
    service.script("POST", "/auth/magic", {401, ""});
    EXPECT_EQ(app.call("auth_request_magic", {{"email", "a@b.co"}}).error(), "Couldn't send a code.");
    service.script("POST", "/auth/forgot-password", {401, ""});
    EXPECT_EQ(app.call("auth_request_password_reset", {{"email", "a@b.co"}}).error(), "Couldn't send the email.");
    service.script("POST", "/auth/forgot-password", {401, R"({"message":"Too soon"})"});
    EXPECT_EQ(app.call("auth_request_password_reset", {{"email", "a@b.co"}}).error(), "Too soon");
    EXPECT_TRUE(app.call("auth_request_password_reset", {{"email", "a@b.co"}}).ok);
}

TEST_F(AuthTest, SetName) {
    EXPECT_EQ(app.call("auth_set_name", {{"firstName", "Grace"}, {"lastName", ""}}).error(), "not signed in");
    ASSERT_TRUE(sign_in().ok);
    // Drops the sign-in's request from the log, so the empty log below proves that a blank first
    // name is refused before anything is sent.
    service.clear_requests();
    EXPECT_EQ(app.call("auth_set_name", {{"firstName", "   "}, {"lastName", "X"}}).error(), "Enter your first name.");
    EXPECT_TRUE(service.requests().empty());

    const Reply view = app.call("auth_set_name", {{"firstName", " Grace "}, {"lastName", " "}, {"heardFrom", nullptr}});
    ASSERT_TRUE(view.ok) << view.error();
    EXPECT_EQ(view.value["user"]["name"], "Grace");
    const auto sent = service.requests_to("PUT", "/users/me");
    ASSERT_EQ(sent.size(), 1u);
    // The blank last name and the null heardFrom are left out of the body altogether, not sent as
    // empty values.
    EXPECT_EQ(sent[0].body, R"({"firstName":"Grace"})");
    EXPECT_TRUE(sent[0].authorization.starts_with("Bearer "));
    EXPECT_EQ(Json::parse(*stored())["user"]["firstName"], "Grace");

    // One 401 is enough to end the command. The service's "nope" is not shown, and the saved name
    // stays Grace because nothing is written before the service agrees.
    service.script("PUT", "/users/me", {401, R"({"message":"nope"})"});
    EXPECT_EQ(app.call("auth_set_name", {{"firstName", "Ada"}, {"lastName", "B"}, {"heardFrom", "x"}}).error(),
              "Your sign-in has expired. Sign in again.");
    EXPECT_EQ(Json::parse(*stored())["user"]["firstName"], "Grace");
}

TEST_F(AuthTest, SetNameAnsweredAfterASignOutWritesNothing) {
    ASSERT_TRUE(sign_in().ok);
    // The answer takes 300ms and the sign-out comes after 100ms, so it falls between the request
    // and its answer. The late answer must then not write a session back.
    service.set_delay("PUT", "/users/me", 300ms);
    auto naming = std::async(std::launch::async,
                             [&] { return app.call("auth_set_name", {{"firstName", "Grace"}, {"lastName", ""}}); });
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(app.call("auth_logout").ok);
    EXPECT_EQ(naming.get().error(), "signed out");
    EXPECT_EQ(stored(), std::nullopt);
}

TEST_F(AuthTest, SessionCheckGoesOfflineAndBack) {
    ASSERT_TRUE(sign_in().ok);
    // A fresh start: the session is only in the keyring.
    Harness restarted{false};
    // Points at the same service, so the refresh token saved by the first app is still good there.
    AuthState& second = restarted.state.emplace<AuthState>(fake_config(service));
    // An answer past the session check's limit.
    service.script("POST", "/auth/refresh", {.status = 200, .body = "{}", .delay = 1s});
    const Reply offline = restarted.call("auth_session");
    // Being offline is not an error: the saved session is still shown, with the offline flag set.
    ASSERT_TRUE(offline.ok);
    EXPECT_EQ(offline.value["offline"], true);
    const Reply back = restarted.call("auth_session");
    ASSERT_TRUE(back.ok);
    EXPECT_EQ(back.value["offline"], false) << back.value.dump();
    EXPECT_NE(session_view(second), std::nullopt);
}

TEST_F(AuthTest, SessionCheckOfARejectedSavedSession) {
    ASSERT_TRUE(sign_in().ok);
    Harness restarted{false};
    restarted.state.emplace<AuthState>(fake_config(service));
    service.revoke_refresh_tokens();
    // A refused session gives null, the same reply as being signed out, rather than an error. The
    // saved item goes too, so the next start does not try it again.
    EXPECT_TRUE(restarted.call("auth_session").value.is_null());
    EXPECT_EQ(stored(), std::nullopt);
    ASSERT_EQ(restarted.events.named("auth-changed").size(), 1u);
}

TEST_F(AuthTest, LogoutWhenSignedOutMakesNoRequest) {
    EXPECT_TRUE(app.call("auth_logout").value.is_null());
    // The sign-out's request can arrive after the command has returned, so a stray one gets a
    // moment to show up before the log is checked.
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(service.requests().empty());
}

}  // namespace
}  // namespace caldrow
