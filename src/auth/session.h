#pragma once
// The account session's operations: handing out access tokens (one refresh at a time),
// storing a new session, signing out, and the account key other modules file data under.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "auth/api_error.h"
#include "auth/auth_state.h"
#include "support/result.h"

namespace caldrow {

class Emitter;

struct TokenError {
    enum class Kind { not_signed_in, expired, failure };
    Kind kind = Kind::not_signed_in;
    ApiError error;  // failure only
};

template <class T>
using TokenResult = std::expected<T, TokenError>;

// The stored session in the keyring, or none (no item, a keyring error, an unreadable record).
std::optional<StoredSession> load_stored_session();
// Writes the stored session; a failure is ignored (the session lives on for this run).
void save_stored_session(const StoredSession& session);

std::optional<std::string> current_refresh_token(AuthState& auth);

TokenResult<std::string> access_token(AuthState& auth);
TokenResult<std::string> refresh_session(AuthState& auth, std::chrono::milliseconds timeout);
// "not signed in", "Your session expired — sign in again." or the failure's message.
std::string session_error_text(const TokenError& error);
Result<std::string> require_access_token(AuthState& auth);
Result<std::string> require_refreshed_token(AuthState& auth);

// Stores `data` as the session unless a sign-out happened since `counter` was read.
bool save_session(AuthState& auth, const SessionData& data, std::optional<std::string> method, std::uint64_t counter);

// What became of the keyring item at a sign-out.
struct ClearOutcome {
    // None when the item is gone; otherwise the sentence that tells the user what happened.
    std::optional<std::string> warning;
};

// Signs out here: the session leaves memory and the keyring.
ClearOutcome clear_session(AuthState& auth);

// What else starts over at a sign-out, under the session's lock so that no work of the old
// account sees it half done: the task side's run state installs itself here when its commands
// are registered.
using SignOutReset = void (*)();
void install_sign_out_reset(SignOutReset reset);

// Tells the service, in the background, to end the session of `refresh_token`.
void spawn_logout_request(AuthState& auth, std::string refresh_token);

void remember_app_handle(AuthState& auth, Emitter& app);

// The signed-in user's roles: the session of this run, else the one stored in the keyring; none
// when nobody is signed in or the keyring cannot be read.
std::vector<std::string> account_roles(AuthState& auth);

// "id:<id>", else "email:<trimmed, lower-cased e-mail>"; none when signed out.
std::optional<std::string> account_key(AuthState& auth);

}  // namespace caldrow
