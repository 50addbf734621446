#pragma once
// The account session: who is signed in (kept in the keyring so it survives restarts), the
// short-lived access token, and the HTTP client every account-service call goes through.
//
// Locks: the refresh lock (one token refresh at a time), then the session lock (short holds,
// but held across the keyring write or delete), then the keychain's own lock.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/http.h"
#include "support/json.h"

namespace caldrow {

class Emitter;

struct ApiUser {
    std::optional<std::int64_t> id;
    std::string email;
    std::optional<std::string> full_name;
    std::optional<std::string> first_name;
    std::optional<std::string> last_name;
    std::optional<std::string> oauth2_provider;
    std::vector<std::string> roles;

    static std::optional<std::string> read(const Json& value, ApiUser& out);
    Json to_json() const;
};

// The keyring item "caldrow-auth"/"session", as compact JSON.
struct StoredSession {
    std::string refresh_token;
    ApiUser user;
    std::string method;  // "password" or "magic"
    std::int64_t saved_at = 0;  // milliseconds since 1970

    static std::optional<std::string> read(const Json& value, StoredSession& out);
    std::string to_text() const;
};

// The data of a sign-in or refresh reply.
struct SessionData {
    std::string access_token;
    std::string refresh_token;
    std::optional<std::uint64_t> expires_in;
    std::optional<ApiUser> user;

    static std::optional<std::string> read(const Json& value, SessionData& out);
};

// How the program reaches the account service; tests shorten the time-outs.
struct AuthConfig {
    std::string api_base;  // empty: no account service
    std::chrono::milliseconds request_timeout = std::chrono::seconds(15);
    std::chrono::milliseconds refresh_timeout = std::chrono::seconds(15);
    std::chrono::milliseconds session_check_timeout = std::chrono::seconds(8);
};

// The configuration of this run: the configured address and the standard time-outs.
AuthConfig default_auth_config();

struct AuthState {
    explicit AuthState(AuthConfig config = default_auth_config());

    const AuthConfig config;
    // Set when the configured address may not be used (not https, not loopback).
    const std::optional<std::string> address_problem;
    HttpClient http;

    // Guarded by session_mutex.
    std::mutex session_mutex;
    std::optional<StoredSession> session;
    std::string access_token;
    std::int64_t expiry = 0;  // seconds since 1970
    bool offline = false;

    // One refresh talks to the service at a time.
    std::mutex refresh_mutex;
    // Raised by every sign-out: work that started before stores nothing.
    std::atomic<std::uint64_t> signouts{0};
    // Where "auth-changed" goes; stored by the first account command or sync run.
    std::atomic<Emitter*> app{nullptr};
    // Told after every stored or cleared session (the live sync stream); set once at start-up.
    std::function<void()> on_session_change;

    bool has_service() const { return !config.api_base.empty() && !address_problem; }
    std::string url(std::string_view path) const { return config.api_base + std::string(path); }
};

}  // namespace caldrow
