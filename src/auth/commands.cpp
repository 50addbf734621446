/*
 * Carries out the account commands: signing in by password or emailed code, asking for an email,
 * restoring the saved session, naming the user and signing out. Each handler first keeps the app
 * handle, and all but sign-out fail when there is no account service. The two sign-ins share
 * sign_in, which posts, reads the reply and hands the session to save_session; the two email
 * requests share request_email. Sign-in and renaming read the sign-out counter before their
 * request, so that a sign-out in between wins.
 */
#include "auth/commands.h"

#include "auth/api_base.h"
#include "auth/api_reader.h"
#include "auth/session.h"
#include "auth/session_view.h"
#include "core/command.h"
#include "support/ascii_case.h"
#include "support/text.h"

namespace caldrow {
namespace {

constexpr const char* kGoogleSentence =
    "This account signs in with Google, which the app doesn't support yet. Use “Email me a code” instead.";

std::string trimmed(std::string_view text) { return std::string(trim_unicode(text)); }

// The account service is there, and the app handle is kept for "auth-changed".
Result<void> ready(AuthState& auth, Emitter& app) {
    // Kept before the service check, so the handle is stored even when the command then fails.
    remember_app_handle(auth, app);
    if (!auth.has_service()) return fail(kNoServiceSentence);
    return {};
}

// Fails only when no reply came at all. A reply of any status, 401 or 500 included, is handed back
// for the caller to read.
Result<HttpResponse> post(AuthState& auth, std::string_view path, const Json& body) {
    auto reply = auth.http.send(json_request("POST", auth.url(path), body.dump()));
    if (!reply) return fail(describe_request_error(reply.error()).text());
    return std::move(*reply);
}

Result<Json> finish_sign_in(AuthState& auth) {
    auto view = session_view(auth);
    if (!view) return fail("sign-in failed");
    return std::move(*view);
}

// Sends a sign-in request and stores its session with `method`; `refused` words a 401.
Result<Json> sign_in(AuthState& auth, std::string_view path, const Json& body, std::string method,
                     const std::function<std::string(const std::optional<std::string>&)>& refused) {
    // Taken before the request goes out: save_session compares it with the current count and
    // stores nothing if a sign-out raised it meanwhile. Read after the reply, it would miss that
    // sign-out.
    const std::uint64_t counter = auth.signouts.load();
    auto reply = post(auth, path, body);
    if (!reply) return std::unexpected(reply.error());
    auto data = read_api_response<SessionData>(*reply);
    if (!data) {
        // Only a 401 goes to `refused`, with the service's message if it sent one; other failures,
        // such as a 500, keep their own text.
        if (data.error().is_unauthorized()) return fail(refused(data.error().message));
        return fail(data.error().text());
    }
    if (!save_session(auth, *data, std::move(method), counter)) return fail("sign-in was cancelled");
    return finish_sign_in(auth);
}

// The email is trimmed, but the password goes out exactly as typed, since spaces may belong to it.
Result<Json> auth_login(AuthState& auth, Emitter& app, std::string email, std::string password) {
    if (auto ok = ready(auth, app); !ok) return std::unexpected(ok.error());
    return sign_in(auth, "/auth/login", Json{{"email", trimmed(email)}, {"password", password}}, "password",
                   [](const std::optional<std::string>& message) -> std::string {
                       // A 401 without a message counts as a wrong password, as do these two
                       // wordings in any ASCII case. The search below is case-sensitive, and other
                       // messages reach the user unchanged.
                       if (!message || ascii_iequals(*message, "Invalid email or password") ||
                           ascii_iequals(*message, "invalid credentials")) {
                           return "Incorrect email or password.";
                       }
                       if (message->find("Google Sign-In") != std::string::npos) return kGoogleSentence;
                       return *message;
                   });
}

// The code is trimmed as well, so one pasted with spaces around it still works. A 401 gives the
// same sentence whatever message came with it.
Result<Json> auth_verify_magic(AuthState& auth, Emitter& app, std::string email, std::string code) {
    if (auto ok = ready(auth, app); !ok) return std::unexpected(ok.error());
    return sign_in(auth, "/auth/magic/verify", Json{{"email", trimmed(email)}, {"code", trimmed(code)}}, "magic",
                   [](const std::optional<std::string>&) -> std::string { return "That code is incorrect or expired."; });
}

// A request whose reply carries nothing: null, or the sentence of its failure.
Result<void> request_email(AuthState& auth, Emitter& app, std::string_view path, const std::string& email,
                           const char* refused) {
    if (auto ok = ready(auth, app); !ok) return ok;
    auto reply = post(auth, path, Json{{"email", trimmed(email)}});
    if (!reply) return std::unexpected(reply.error());
    auto ack = read_api_ack(*reply);
    if (ack) return {};
    // `refused` stands in only when the 401 came without a message.
    if (ack.error().is_unauthorized()) return fail(ack.error().message.value_or(refused));
    return fail(ack.error().text());
}

Result<void> auth_request_magic(AuthState& auth, Emitter& app, std::string email) {
    return request_email(auth, app, "/auth/magic", email, "Couldn't send a code.");
}

Result<void> auth_request_password_reset(AuthState& auth, Emitter& app, std::string email) {
    return request_email(auth, app, "/auth/forgot-password", email, "Couldn't send the email.");
}

// A session in memory that isn't offline is answered at once. Otherwise it is loaded from the
// keyring if needed and checked with a refresh; null means that there is no session to show.
Result<Json> auth_session(AuthState& auth, Emitter& app) {
    if (auto ok = ready(auth, app); !ok) return std::unexpected(ok.error());
    bool load = false;
    {
        std::unique_lock lock(auth.session_mutex);
        if (auth.session && !auth.offline) {
            // Confirmed in this run already: no request.
            lock.unlock();
            auto view = session_view(auth);
            return view ? std::move(*view) : Json();
        }
        // False for a session that is in memory but offline: it skips the keyring and goes
        // straight to another refresh.
        load = !auth.session;
    }
    if (load) {
        auto stored = load_stored_session();
        if (!stored) return Json();
        std::lock_guard lock(auth.session_mutex);
        auth.session = std::move(*stored);
        // The keyring item holds no access token, so one left from earlier must not be paired with
        // the loaded session.
        auth.access_token.clear();
        auth.expiry = 0;
        auth.offline = false;
    }
    auto token = refresh_session(auth, auth.config.session_check_timeout);
    // Not signed in or expired ends here with null. A plain failure, such as a time-out, says
    // nothing about the session, so it is kept and marked offline, and the next call tries again.
    if (!token && token.error().kind != TokenError::Kind::failure) return Json();
    if (!token) {
        std::lock_guard lock(auth.session_mutex);
        // A sign-out may have removed the session while the request ran; then there is nothing to
        // mark.
        if (auth.session) auth.offline = true;
    }
    auto view = session_view(auth);
    return view ? std::move(*view) : Json();
}

Result<Json> auth_set_name(AuthState& auth, Emitter& app, std::string first_name, std::string last_name,
                           std::optional<std::string> heard_from) {
    if (auto ok = ready(auth, app); !ok) return std::unexpected(ok.error());
    const std::string first = trimmed(first_name);
    const std::string last = trimmed(last_name);
    if (first.empty()) return fail("Enter your first name.");
    // Read before the token is fetched, so a sign-out at any point up to the store below is
    // noticed.
    const std::uint64_t counter = auth.signouts.load();
    auto token = require_access_token(auth);
    if (!token) return std::unexpected(token.error());

    Json body{{"firstName", first}};
    if (!last.empty()) body["lastName"] = last;
    if (auto heard = trimmed_non_blank(heard_from)) body["heardFrom"] = *heard;
    auto reply = auth.http.send(with_bearer(json_request("PUT", auth.url("/users/me"), body.dump()), *token));
    if (!reply) return fail(describe_request_error(reply.error()).text());
    auto ack = read_api_ack(*reply);
    if (!ack) {
        if (ack.error().is_unauthorized()) return fail("Your sign-in has expired. Sign in again.");
        return fail(ack.error().text());
    }
    {
        // clear_session raises the counter under this same lock, so no sign-out can fall between
        // the check and the keyring write and have its deleted item written back.
        std::lock_guard lock(auth.session_mutex);
        if (auth.signouts.load() != counter) return fail("signed out");
        if (auth.session) {
            auth.session->user.first_name = first;
            auth.session->user.last_name = last.empty() ? std::nullopt : std::optional(last);
            // The stored full name may still show the old name, so it is dropped.
            auth.session->user.full_name.reset();
            save_stored_session(*auth.session);
        }
    }
    auto view = session_view(auth);
    if (!view) return fail("not signed in");
    return std::move(*view);
}

// Signs out here even when the service can't be told. Answers a sentence only when the keyring
// kept the saved session.
Result<void> auth_logout(AuthState& auth, Emitter& app) {
    remember_app_handle(auth, app);
    if (!auth.has_service()) return {};
    // Taken first, because clear_session wipes it. The sign-out here doesn't wait for the service,
    // which is told in the background with this copy.
    const auto refresh = current_refresh_token(auth);
    const ClearOutcome outcome = clear_session(auth);
    if (refresh) spawn_logout_request(auth, *refresh);
    if (outcome.warning) return fail(*outcome.warning);
    return {};
}

}  // namespace

// Each name list follows the order of its handler's parameters after `auth` and `app`; change the
// two together.
void register_auth_commands(Dispatcher& dispatcher) {
    async_command(dispatcher, "auth_login", {"email", "password"}, auth_login);
    async_command(dispatcher, "auth_request_magic", {"email"}, auth_request_magic);
    async_command(dispatcher, "auth_verify_magic", {"email", "code"}, auth_verify_magic);
    async_command(dispatcher, "auth_request_password_reset", {"email"}, auth_request_password_reset);
    async_command(dispatcher, "auth_session", {}, auth_session);
    async_command(dispatcher, "auth_set_name", {"firstName", "lastName", "heardFrom"}, auth_set_name);
    async_command(dispatcher, "auth_logout", {}, auth_logout);
}

}  // namespace caldrow
