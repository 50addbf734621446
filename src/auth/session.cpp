/*
 * Keeps the account session in memory, in the keyring and renewed with the service. access_token
 * hands out the held token while it is fresh and otherwise goes through refresh_session, which
 * trades the refresh token for a new pair; save_session stores the result and clear_session ends
 * the session. A sign-out raises a counter, and save_session stores nothing for work that read it
 * earlier. The refresh lock is taken before the session lock, and the session lock is not held
 * during requests to the service.
 */
#include "auth/session.h"

#include <glib.h>

#include <atomic>
#include <thread>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "auth/api_base.h"
#include "auth/api_reader.h"
#include "auth/session_view.h"
#include "keychain/keychain.h"
#include "offload/pool.h"
#include "support/ascii_case.h"
#include "support/text.h"
#include "support/timestamp.h"

namespace caldrow {
namespace {

constexpr std::string_view kService = "caldrow-auth";
constexpr std::string_view kAccount = "session";
constexpr std::int64_t kRenewMargin = 60;
constexpr std::int64_t kDefaultLifetime = 900;
// A lifetime above this many seconds (two days) is taken to be in milliseconds; see save_session.
constexpr std::uint64_t kMillisecondLifetimes = 172'800;

std::int64_t now_seconds() { return now_millis() / 1000; }

// The caller must hold session_mutex. With an expiry of 1000 the token is handed out up to second
// 939 but not at 940, since 940 + 60 is no longer below 1000. The margin gives a request time to
// arrive before the token runs out.
bool token_fresh(const AuthState& auth) {
    return !auth.access_token.empty() && now_seconds() + kRenewMargin < auth.expiry;
}

// Two ids decide alone, even if the emails differ. With an id missing the trimmed emails are
// compared without regard to ASCII case, and blank ones never match, so two unknown users aren't
// taken for the same account.
bool same_account(const ApiUser& a, const ApiUser& b) {
    if (a.id && b.id) return *a.id == *b.id;
    const auto mine = trim_unicode(b.email);
    return !mine.empty() && ascii_iequals(trim_unicode(a.email), mine);
}

// Null until installed, and then clear_session skips it. Atomic, because installing takes no lock.
std::atomic<SignOutReset> sign_out_reset{nullptr};

// Called with the session lock released, but a refresh still holds refresh_mutex at this point, so
// the callback must not start another refresh on the same thread.
void notify_change(AuthState& auth) {
    if (auth.on_session_change) auth.on_session_change();
}

}  // namespace

// ---- Records.

std::optional<std::string> ApiUser::read(const Json& value, ApiUser& out) {
    return FieldReader(value, "struct ApiUser")
        .optional("id", out.id)
        .optional("email", out.email)
        .optional("fullName", out.full_name)
        .optional("firstName", out.first_name)
        .optional("lastName", out.last_name)
        .optional("oauth2Provider", out.oauth2_provider)
        .optional("roles", out.roles)
        .reason();
}

Json ApiUser::to_json() const {
    // Missing values become null, so their keys stay in the object.
    auto or_null = [](const auto& v) { return v ? Json(*v) : Json(); };
    return Json{{"id", or_null(id)},
                {"email", email},
                {"fullName", or_null(full_name)},
                {"firstName", or_null(first_name)},
                {"lastName", or_null(last_name)},
                {"oauth2Provider", or_null(oauth2_provider)},
                {"roles", roles}};
}

std::optional<std::string> StoredSession::read(const Json& value, StoredSession& out) {
    return FieldReader(value, "struct StoredSession")
        .required("refreshToken", out.refresh_token)
        .optional("user", out.user)
        .required("method", out.method)
        .optional("savedAt", out.saved_at)
        .reason();
}

// The keys must match those StoredSession::read looks for, or the saved session can't be loaded
// again.
std::string StoredSession::to_text() const {
    return Json{{"refreshToken", refresh_token}, {"user", user.to_json()}, {"method", method}, {"savedAt", saved_at}}
        .dump();
}

std::optional<std::string> SessionData::read(const Json& value, SessionData& out) {
    return FieldReader(value, "struct SessionData")
        .required("accessToken", out.access_token)
        .required("refreshToken", out.refresh_token)
        .optional("expiresIn", out.expires_in)
        .optional("user", out.user)
        .reason();
}

AuthConfig default_auth_config() { return AuthConfig{configured_api_base()}; }

// `config` is declared first and so is initialised first; the members after it must read `config`,
// not the moved-from parameter. An empty address is no problem to report, though has_service is
// false for it as well.
AuthState::AuthState(AuthConfig configuration)
    : config(std::move(configuration)),
      address_problem(config.api_base.empty() ? std::nullopt : refuse_url(config.api_base)),
      http(config.request_timeout) {
    if (address_problem) std::fprintf(stderr, "caldrow: account: %s\n", address_problem->c_str());
}

// ---- The keyring item.

std::optional<StoredSession> load_stored_session() {
    // A keyring error, a missing item, text that isn't JSON and a record that doesn't fit all look
    // the same to callers: no stored session.
    auto text = keychain_read(kService, kAccount);
    if (!text || !*text) return std::nullopt;
    Json value = Json::parse(**text, nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    auto session = read_record<StoredSession>(value);
    if (!session) return std::nullopt;
    return std::move(*session);
}

// A failed write is ignored: the session then lives in memory only and is gone after a restart.
void save_stored_session(const StoredSession& session) {
    (void)keychain_put(kService, kAccount, session.to_text());
}

// ---- Tokens.

std::optional<std::string> current_refresh_token(AuthState& auth) {
    std::lock_guard lock(auth.session_mutex);
    if (!auth.session) return std::nullopt;
    return auth.session->refresh_token;
}

// The lock's scope ends before the refresh, because refresh_session takes the same non-recursive
// mutex.
TokenResult<std::string> access_token(AuthState& auth) {
    {
        std::lock_guard lock(auth.session_mutex);
        if (!auth.session) return std::unexpected(TokenError{TokenError::Kind::not_signed_in, {}});
        if (token_fresh(auth)) return auth.access_token;
    }
    return refresh_session(auth, auth.config.refresh_timeout);
}

TokenResult<std::string> refresh_session(AuthState& auth, std::chrono::milliseconds timeout) {
    const TokenError not_signed_in{TokenError::Kind::not_signed_in, {}};
    // Read before waiting for the refresh lock. If the token has changed once the lock is held,
    // someone else renewed the session meanwhile.
    const auto first = current_refresh_token(auth);
    if (!first) return std::unexpected(not_signed_in);

    std::lock_guard refresh(auth.refresh_mutex);
    // Another process may have renewed the same account's session meanwhile. The access token
    // held here belongs to the session it superseded and may be refused already (often the very
    // reason for this refresh), so it goes too: the newer refresh token gets a fresh one below.
    if (auto stored = load_stored_session()) {
        std::lock_guard lock(auth.session_mutex);
        // Only a later save of the same account with a different refresh token is adopted; an
        // older item or another user's leaves the session in memory alone.
        if (auth.session && same_account(stored->user, auth.session->user) &&
            stored->saved_at > auth.session->saved_at && stored->refresh_token != auth.session->refresh_token) {
            auth.session = std::move(*stored);
            auth.access_token.clear();
            auth.expiry = 0;
        }
    }
    const auto token = current_refresh_token(auth);
    if (!token) return std::unexpected(not_signed_in);
    // After a refresh on another thread its new access token is used without a second request. A
    // session just adopted from the keyring has expiry 0, so it goes on to the request. An
    // unchanged token also goes on, even if the access token looks fresh, which is what makes a
    // forced refresh work.
    if (*token != *first) {
        std::lock_guard lock(auth.session_mutex);
        if (token_fresh(auth)) return auth.access_token;
    }

    // Read before sending, so that a sign-out during the request shows as a different count below.
    const std::uint64_t counter = auth.signouts.load();
    HttpRequest request = json_request("POST", auth.url("/auth/refresh"), Json{{"refreshToken", *token}}.dump());
    request.timeout = timeout;
    auto reply = auth.http.send(request);
    if (!reply) return std::unexpected(TokenError{TokenError::Kind::failure, describe_request_error(reply.error())});
    auto data = read_api_response<SessionData>(*reply);
    if (!data) {
        // Anything but a 401, such as a 500 or an unreadable reply, leaves the session in place
        // for a later try.
        if (!data.error().is_unauthorized()) {
            return std::unexpected(TokenError{TokenError::Kind::failure, std::move(data.error())});
        }
        // If a sign-out came first, the session is already cleared, and "expired" would be the
        // wrong news to send.
        if (auth.signouts.load() == counter) {
            clear_session(auth);
            emit_auth_changed(auth, "expired");
        }
        return std::unexpected(TokenError{TokenError::Kind::expired, {}});
    }
    // No method is passed, so the one stored at sign-in is kept.
    if (save_session(auth, *data, std::nullopt, counter)) return data->access_token;
    // Signed out while the request ran: end the session the service just made.
    spawn_logout_request(auth, data->refresh_token);
    return std::unexpected(not_signed_in);
}

std::string session_error_text(const TokenError& error) {
    switch (error.kind) {
        case TokenError::Kind::not_signed_in: return "not signed in";
        case TokenError::Kind::expired: return "Your session expired — sign in again.";
        case TokenError::Kind::failure: return error.error.text();
    }
    return "not signed in";
}

Result<std::string> require_access_token(AuthState& auth) {
    auto token = access_token(auth);
    if (!token) return fail(session_error_text(token.error()));
    return std::move(*token);
}

// Goes past the freshness check of access_token: authorized_call needs this when the service
// refuses a token that still looks fresh here.
Result<std::string> require_refreshed_token(AuthState& auth) {
    auto token = refresh_session(auth, auth.config.refresh_timeout);
    if (!token) return fail(session_error_text(token.error()));
    return std::move(*token);
}

// ---- Storing and clearing.

bool save_session(AuthState& auth, const SessionData& data, std::optional<std::string> method, std::uint64_t counter) {
    {
        std::lock_guard lock(auth.session_mutex);
        // Checked under the lock that clear_session holds while raising the counter, so a sign-out
        // comes either wholly before this store or wholly after it.
        if (auth.signouts.load() != counter) return false;
        // Starts from the current session, so a reply without a user keeps the one already known.
        StoredSession next = auth.session.value_or(StoredSession{});
        const bool had_method = auth.session.has_value() && !next.method.empty();
        next.refresh_token = data.refresh_token;
        if (data.user) next.user = *data.user;
        if (method) next.method = *method;
        else if (!had_method) next.method = "password";
        // refresh_session compares this time to tell which of two saved sessions is newer.
        next.saved_at = now_millis();
        save_stored_session(next);
        auth.session = std::move(next);
        auth.access_token = data.access_token;
        // A missing lifetime counts as 900 seconds and 0 is raised to 1. A value of 900000 is
        // above the limit and becomes 900, while 172800 itself stays as it is.
        std::uint64_t lifetime = data.expires_in ? std::max<std::uint64_t>(*data.expires_in, 1) : kDefaultLifetime;
        if (lifetime > kMillisecondLifetimes) lifetime /= 1000;
        auth.expiry = now_seconds() + static_cast<std::int64_t>(lifetime);
        auth.offline = false;
    }
    notify_change(auth);
    return true;
}

void install_sign_out_reset(SignOutReset reset) { sign_out_reset.store(reset); }

ClearOutcome clear_session(AuthState& auth) {
    ClearOutcome outcome;
    {
        // Held through the keyring work, the pause included. A save that waits here finds the
        // counter raised and gives up, so it can't write the item back.
        std::lock_guard lock(auth.session_mutex);
        auth.signouts.fetch_add(1);
        auth.session.reset();
        auth.access_token.clear();
        auth.expiry = 0;
        auth.offline = false;
        // Runs under session_mutex, so the installed function must not take that lock.
        if (auto reset = sign_out_reset.load()) reset();
        // A sign-out must not leave a usable credential behind: try the delete twice, then
        // make the item unreadable as a session.
        auto removed = keychain_delete(kService, kAccount);
        if (!removed) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            removed = keychain_delete(kService, kAccount);
        }
        if (!removed) {
            // "{}" lacks the refresh token that StoredSession::read requires, so it doesn't load
            // as a session.
            if (keychain_put(kService, kAccount, "{}")) {
                outcome.warning = "Signed out. The keyring wouldn't delete your saved session, so it was emptied instead.";
            } else {
                outcome.warning = fmt::format(
                    "Signed out here, but the keyring still holds your saved session ({}). Remove the item "
                    "“caldrow-auth” from your keyring.",
                    removed.error().message);
            }
        }
    }
    notify_change(auth);
    return outcome;
}

// Doesn't wait: the request runs in the task pool and its result is ignored, so a failure here
// never reaches the user.
void spawn_logout_request(AuthState& auth, std::string refresh_token) {
    HttpRequest request = json_request("POST", auth.url("/auth/logout"), Json{{"refreshToken", refresh_token}}.dump());
    // The task keeps its own client: it may outlive the caller's wait.
    TaskPool::shared().spawn([http = auth.http, request = std::move(request)](std::uint64_t) {
        if (auto reply = http.send(request)) (void)read_api_ack(*reply);
    });
}

void remember_app_handle(AuthState& auth, Emitter& app) {
    Emitter* none = nullptr;
    // Only the first handle is kept; later calls change nothing. The pointer isn't owned, so the
    // emitter must live as long as `auth` uses it.
    auth.app.compare_exchange_strong(none, &app);
}

// Before the session is loaded the roles come from the keyring item, without making that session
// the current one. With neither, the list is empty.
std::vector<std::string> account_roles(AuthState& auth) {
    {
        std::lock_guard lock(auth.session_mutex);
        if (auth.session) return auth.session->user.roles;
    }
    auto stored = load_stored_session();
    return stored ? stored->user.roles : std::vector<std::string>{};
}

// The id is preferred, as it stays the same when the email changes: id 42 gives "id:42". Without
// one the email is trimmed and lower-cased, so differences in case or outer spaces still give one
// key.
std::optional<std::string> account_key(AuthState& auth) {
    std::lock_guard lock(auth.session_mutex);
    if (!auth.session) return std::nullopt;
    const ApiUser& user = auth.session->user;
    if (user.id) return fmt::format("id:{}", *user.id);
    const auto trimmed = trim_unicode(user.email);
    gchar* lower = g_utf8_strdown(trimmed.data(), static_cast<gssize>(trimmed.size()));
    std::string key = fmt::format("email:{}", lower ? lower : "");
    g_free(lower);
    return key;
}

}  // namespace caldrow
