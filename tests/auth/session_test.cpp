// The account session: tokens, the single-flight refresh, sign-out races, the keyring item.

#include <future>
#include <thread>

#include "auth/authorized_call.h"
#include "auth/session.h"
#include "auth/session_view.h"
#include "support/auth_fixture.h"
#include "support/private_keyring.h"
#include "support/timestamp.h"

namespace caldrow {
namespace {

using namespace caldrow::testing;

// Tests the session state in AuthState, both through the commands and by calling access_token,
// refresh_session and authorized_call directly. The state is a session with its expiry, guarded by
// session_mutex, and a copy of the session in the keyring; the tests check that the two agree
// after renewals, refusals and sign-outs. Races are staged by delaying one reply of the fake
// service while a second thread acts. The last tests cover a build without a service and a restart
// through a real keyring.
ApiResult<Json> post_feedback(AuthState& auth) {
    // The request is passed as a lambda because one call may need it twice, the second time with a
    // new token.
    return authorized_call<Json>(
        auth, [&] { return json_request("POST", auth.url("/feedback"), R"({"kind":"BUG"})"); }, read_api_json);
}

TEST_F(AuthTest, RefusedTokenIsRefreshedOnceAndTheCallSentAgain) {
    ASSERT_TRUE(sign_in().ok);
    // Only the service drops the token; by the app's own clock it is still good. The call
    // therefore goes out with it, and the 401 is what starts the refresh.
    service.expire_access_tokens();
    service.clear_requests();
    ASSERT_TRUE(post_feedback(*auth).has_value());
    const auto sent = service.requests_to("POST", "/feedback");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_NE(sent[0].authorization, sent[1].authorization);
    EXPECT_EQ(service.requests_to("POST", "/auth/refresh").size(), 1u);
}

TEST_F(AuthTest, TwoRefusalsEndInSessionExpiredOrTheServiceMessage) {
    ASSERT_TRUE(sign_in().ok);
    // Two refusals are needed, one for the first send and one for the repeat after the refresh.
    service.script("POST", "/feedback", {401, ""});
    service.script("POST", "/feedback", {401, ""});
    auto first = post_feedback(*auth);
    ASSERT_FALSE(first.has_value());
    EXPECT_EQ(first.error().text(), "session expired");
    EXPECT_EQ(first.error().status, 401);
    // The final error keeps status 401 but no longer counts as unauthorized, which sets it apart
    // from a plain refusal that a refresh could still cure.
    EXPECT_FALSE(first.error().is_unauthorized());

    service.script("POST", "/feedback", {401, R"({"message":"first"})"});
    // The message of the second refusal is the one reported, trimmed; "first" is lost with the
    // reply that led to the refresh.
    service.script("POST", "/feedback", {401, R"({"message":" Account suspended "})"});
    auto second = post_feedback(*auth);
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error().text(), "Account suspended");
}

TEST_F(AuthTest, ParallelCallersWithAnExpiredTokenShareOneRefresh) {
    service.set_expires_in(0);  // one second: every caller needs a new token
    ASSERT_TRUE(sign_in().ok);
    // Set back after the sign-in so that the renewed token lasts. With one second again, a late
    // caller could need a refresh of its own and break the count below.
    service.set_expires_in(3600);
    // Keeps the refresh open long enough for the other callers to arrive while it runs.
    service.set_delay("POST", "/auth/refresh", 200ms);
    service.clear_requests();
    std::vector<std::future<TokenResult<std::string>>> callers;
    for (int i = 0; i < 8; ++i) callers.push_back(std::async(std::launch::async, [&] { return access_token(*auth); }));
    // A set, so eight equal tokens shrink to one entry; a second entry would mean that some caller
    // got a token from another refresh.
    std::set<std::string> tokens;
    for (auto& caller : callers) {
        auto token = caller.get();
        ASSERT_TRUE(token.has_value());
        tokens.insert(*token);
    }
    EXPECT_EQ(tokens.size(), 1u);
    EXPECT_EQ(service.requests_to("POST", "/auth/refresh").size(), 1u);
}

TEST_F(AuthTest, TokenLifetimes) {
    struct Case {
        std::optional<std::int64_t> expires_in;
        std::int64_t lifetime;
    };
    // 3600 is taken as seconds, while 3,600,000 is too long for that and is read as milliseconds,
    // again 3600 seconds. Zero is raised to 1, and a reply without a lifetime gets 900.
    for (const Case& c : {Case{3600, 3600}, Case{3'600'000, 3600}, Case{0, 1}, Case{std::nullopt, 900}}) {
        SCOPED_TRACE(c.lifetime);
        service.set_expires_in(c.expires_in);
        ASSERT_TRUE(sign_in().ok);
        // The expiry is shared state, so it is read under the same mutex that guards the session.
        std::lock_guard lock(auth->session_mutex);
        // The expiry is in seconds and the clock in milliseconds, hence the division; the
        // tolerance of 1 covers a second that ticks over between the sign-in and this line.
        EXPECT_NEAR(auth->expiry - now_millis() / 1000, c.lifetime, 1);
    }
}

TEST_F(AuthTest, SigningOutWhileARefreshRunsEndsTheNewSessionAtTheService) {
    ASSERT_TRUE(sign_in().ok);
    service.set_delay("POST", "/auth/refresh", 300ms);
    // The sign-out's own request must not revoke the token the refresh is using.
    service.script("POST", "/auth/logout", {200, "{}"});
    auto refresh = std::async(std::launch::async, [&] { return refresh_session(*auth, 2s); });
    // Lands inside the 300ms delay, so the refresh has been sent and not yet answered when the
    // sign-out happens.
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(app.call("auth_logout").ok);
    auto token = refresh.get();
    ASSERT_FALSE(token.has_value());
    // The service did issue new tokens, but they belong to a session that was ended meanwhile, so
    // the caller is told it is signed out.
    EXPECT_EQ(session_error_text(token.error()), "not signed in");
    EXPECT_EQ(session_view(*auth), std::nullopt);
    EXPECT_EQ(stored(), std::nullopt);
    // The sign-out's own request and the one for the session the refresh made.
    auto ended = [&] { return service.requests_to("POST", "/auth/logout").size() == 2; };
    // The second request is not tied to the return of either call, so it is polled for up to 100
    // times 20ms, two seconds in all.
    for (int i = 0; i < 100 && !ended(); ++i) std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(ended());
    // The token sent is the one the refresh produced, not the one from the sign-in. Without this
    // request the new session would live on at the service with nobody holding it.
    EXPECT_EQ(Json::parse(service.requests_to("POST", "/auth/logout")[1].body)["refreshToken"], "refresh-2");
}

TEST_F(AuthTest, SigningOutWhileASignInRunsStoresNothing) {
    service.set_delay("POST", "/auth/login", 300ms);
    auto login = std::async(std::launch::async, [&] { return sign_in(); });
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(app.call("auth_logout").ok);
    const Reply answer = login.get();
    // No session exists yet when the sign-out comes, but it still cancels the sign-in under way,
    // even though the service accepts the password afterwards.
    EXPECT_EQ(answer.error(), "sign-in was cancelled");
    EXPECT_EQ(stored(), std::nullopt);
    EXPECT_EQ(session_view(*auth), std::nullopt);
}

TEST_F(AuthTest, ARefusedRefreshTokenSignsOutAndTellsThePage) {
    ASSERT_TRUE(sign_in().ok);
    service.revoke_refresh_tokens();
    auto token = refresh_session(*auth, 2s);
    ASSERT_FALSE(token.has_value());
    EXPECT_EQ(session_error_text(token.error()), "Your session expired — sign in again.");
    EXPECT_EQ(stored(), std::nullopt);
    const auto events = app.events.named("auth-changed");
    ASSERT_EQ(events.size(), 1u);
    // The page learns of the loss from this single event: the view is null because there is no
    // account left to show.
    EXPECT_EQ(events[0].payload, R"({"reason":"expired","view":null})");
}

TEST_F(AuthTest, ARefusedTokenIsRenewedWithTheNewerItemAnotherProcessSaved) {
    ASSERT_TRUE(sign_in().ok);
    // Another process renewed the session: its refresh token is the live one now, and the
    // access token held here is refused.
    auto other = Json::parse(*stored());
    // Sent straight through the HTTP client, past the session code, so the app under test keeps
    // its old tokens in memory just as if another process had done this.
    auto renewed = auth->http.send(
        json_request("POST", auth->url("/auth/refresh"), Json{{"refreshToken", other["refreshToken"]}}.dump()));
    ASSERT_TRUE(renewed.has_value());
    const std::string theirs = Json::parse(renewed->body)["data"]["refreshToken"];
    other["refreshToken"] = theirs;
    // The later time is what marks this item as newer than the session held in memory.
    other["savedAt"] = other["savedAt"].get<std::int64_t>() + 1000;
    // Case and a trailing space differ and the id is gone, yet this must still count as the same
    // account, since a newer item of somebody else should not be taken over.
    other["user"]["email"] = "ADA@example.com ";
    other["user"]["id"] = nullptr;
    ASSERT_TRUE(keyring.store("caldrow-auth", "session", other.dump()).has_value());
    service.expire_access_tokens();
    service.clear_requests();

    auto sent = post_feedback(*auth);
    ASSERT_TRUE(sent.has_value()) << sent.error().text();
    const auto refreshes = service.requests_to("POST", "/auth/refresh");
    // Exactly one refresh, made with the other process's token: the outdated one in memory is not
    // tried first.
    ASSERT_EQ(refreshes.size(), 1u);
    EXPECT_EQ(Json::parse(refreshes[0].body)["refreshToken"], theirs);
    // That refresh brought yet another token, which has to replace theirs in the keyring.
    EXPECT_NE(Json::parse(*stored())["refreshToken"], theirs);
}

TEST_F(AuthTest, AccountKeyAndSessionView) {
    EXPECT_EQ(account_key(*auth), std::nullopt);
    ASSERT_TRUE(sign_in().ok);
    EXPECT_EQ(account_key(*auth), "id:1");
    {
        // Held for the edit only; the block ends before account_key is called again.
        std::lock_guard lock(auth->session_mutex);
        auth->session->user.id.reset();
        auth->session->user.email = "  ÀDA@Example.COM ";
    }
    // Without an id the key falls back to the email, trimmed and in lower case, and that includes
    // letters beyond ASCII: À becomes à.
    EXPECT_EQ(account_key(*auth), "email:àda@example.com");

    struct Case {
        const char* name;
        Json user;
        const char* method;
        Json view;
    };
    // A full name wins and keeps its spaces, but a blank one gives way to the trimmed first and
    // last names, and with those blank too the name is null. A provider replaces the sign-in
    // method unless it is empty. Only the role ADMIN makes an admin in these rows; "administrator"
    // does not.
    const std::vector<Case> cases = {
        {"blank full name", {{"fullName", "  "}, {"firstName", " Ada "}}, "password",
         {{"email", ""}, {"name", "Ada"}, {"method", "password"}, {"admin", false}}},
        {"blank parts", {{"firstName", " "}, {"lastName", " "}}, "magic",
         {{"email", ""}, {"name", nullptr}, {"method", "magic"}, {"admin", false}}},
        {"full name kept as is", {{"fullName", " Ada L "}, {"roles", {"ADMIN"}}}, "magic",
         {{"email", ""}, {"name", " Ada L "}, {"method", "magic"}, {"admin", true}}},
        {"provider and a longer role", {{"oauth2Provider", "github"}, {"roles", {"administrator"}}}, "magic",
         {{"email", ""}, {"name", nullptr}, {"method", "github"}, {"admin", false}}},
        {"empty provider", {{"oauth2Provider", ""}}, "password",
         {{"email", ""}, {"name", nullptr}, {"method", "password"}, {"admin", false}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StoredSession session;
        // An empty result means the user was read without error.
        ASSERT_EQ(ApiUser::read(c.user, session.user), std::nullopt);
        session.method = c.method;
        EXPECT_EQ(session_view_user(session), c.view);
    }
}

TEST_F(AuthTest, StoredRecordWithoutMethodIsNoSession) {
    // The record has a refresh token and a time but no method, and is passed over as a whole
    // rather than completed with a guess.
    ASSERT_TRUE(keyring.store("caldrow-auth", "session", R"({"refreshToken":"refresh-1","savedAt":1})").has_value());
    EXPECT_EQ(load_stored_session(), std::nullopt);
    EXPECT_TRUE(app.call("auth_session").value.is_null());
}

// A keyring that will not delete.
class StubbornKeyring final : public SecretStore {
public:
    // Takes the place of the secret store for as long as this object lives; the destructor hands
    // back a null pointer to end that.
    StubbornKeyring() { use_secret_store(this); }
    ~StubbornKeyring() override { use_secret_store(nullptr); }
    QuietRead read_quiet(std::string_view, std::string_view) override {
        return value ? QuietRead::found(*value) : QuietRead{};
    }
    Result<void> store(std::string_view, std::string_view, std::string_view text) override {
        if (refuse_store) return fail("Keyring: the keyring is read-only");
        // Copies the text, because the view belongs to the caller.
        value = std::string(text);
        return {};
    }
    Result<void> remove(std::string_view, std::string_view) override {
        // Counts the attempt and leaves the value in place, so a test can see both that deletion
        // was tried and that it achieved nothing.
        ++removes;
        return fail("Keyring: the keyring refused");
    }
    std::optional<std::string> value;
    bool refuse_store = false;
    int removes = 0;
};

TEST_F(AuthTest, SignOutNeverLeavesAUsableCredentialUnsaid) {
    // Has to exist before the sign-in, so that the session is saved in this store.
    StubbornKeyring stubborn;
    ASSERT_TRUE(sign_in().ok);
    ASSERT_TRUE(stubborn.value.has_value());
    const Reply emptied = app.call("auth_logout");
    EXPECT_EQ(emptied.error(), "Signed out. The keyring wouldn't delete your saved session, so it was emptied instead.");
    // Deletion is tried twice before the sign-out settles for an emptied item.
    EXPECT_EQ(stubborn.removes, 2);
    EXPECT_EQ(load_stored_session(), std::nullopt);
    EXPECT_EQ(session_view(*auth), std::nullopt);

    ASSERT_TRUE(sign_in().ok);
    // Set only after the sign-in, which has to save its session first. With deleting and
    // overwriting both refused, the credential really does remain, and the error has to say so.
    stubborn.refuse_store = true;
    const Reply kept = app.call("auth_logout");
    EXPECT_TRUE(kept.error().starts_with("Signed out here, but the keyring still holds your saved session")) << kept.error();
    // Whatever the keyring does, the session in memory is gone.
    EXPECT_EQ(session_view(*auth), std::nullopt);
}

TEST(AuthWithoutService, CommandsSayThereIsNone) {
    TempHome home;
    Harness app{false};
    app.state.emplace<AuthState>(AuthConfig{});
    EXPECT_EQ(app.call("auth_session").error(), "This build has no account service.");
    EXPECT_EQ(app.call("auth_login", {{"email", "a@b.co"}, {"password", "secret12"}}).error(),
              "This build has no account service.");
    EXPECT_EQ(app.call("feedback_send", {{"kind", "bug"}, {"message", "Something broke badly"}, {"diagnostics", true}})
                  .error(),
              "This build has no account service.");
    // Signing out needs no service, so it succeeds where the other commands report that there is
    // none.
    EXPECT_TRUE(app.call("auth_logout").ok);
}

TEST(AuthAddress, PlainHttpToAnotherMachineCountsAsNoService) {
    AuthState auth(AuthConfig{"http://accounts.example.com/api/v1"});
    EXPECT_FALSE(auth.has_service());
}

// The session survives a restart through a real gnome-keyring on a private D-Bus session.
TEST(AuthRestart, SessionSurvivesThroughTheKeyring) {
    use_private_keyring();
    TempHome home;
    FakeAccountService service;
    service.add_user(kEmail, kPassword, R"({"firstName":"Ada"})");
    {
        // Lives only in this block, so the second app starts with nothing but what the keyring
        // holds.
        Harness first{false};
        first.state.emplace<AuthState>(fake_config(service));
        ASSERT_TRUE(first.call("auth_login", {{"email", kEmail}, {"password", kPassword}}).ok);
    }
    service.clear_requests();
    Harness second{false};
    second.state.emplace<AuthState>(fake_config(service));
    const Reply view = second.call("auth_session");
    ASSERT_TRUE(view.ok) << view.error();
    EXPECT_EQ(view.value["user"]["email"], kEmail);
    EXPECT_EQ(view.value["offline"], false);
    // The first check has to fetch an access token with the saved refresh token. The check after
    // it finds one in memory, so the count stays at 1.
    EXPECT_EQ(service.requests_to("POST", "/auth/refresh").size(), 1u);
    EXPECT_TRUE(second.call("auth_session").ok);
    EXPECT_EQ(service.requests_to("POST", "/auth/refresh").size(), 1u);

    EXPECT_TRUE(second.call("auth_logout").ok);
    // A third start shows that the sign-out removed the item from the keyring and not just from
    // the memory of the second app.
    Harness third{false};
    third.state.emplace<AuthState>(fake_config(service));
    EXPECT_TRUE(third.call("auth_session").value.is_null());
}

}  // namespace
}  // namespace caldrow
