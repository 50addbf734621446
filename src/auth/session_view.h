#pragma once
// What the page learns of the account (never a token): the session view, and the event
// "auth-changed" sent when the session ends on its own.

#include <optional>
#include <string_view>

#include "auth/auth_state.h"
#include "support/json.h"

namespace caldrow {

// {"email", "name", "method", "admin"} of the stored session.
Json session_view_user(const StoredSession& session);

// {"user", "offline"}, or none when signed out.
std::optional<Json> session_view(AuthState& auth);

// Sends "auth-changed" {reason, view} once an account command has stored the app handle.
void emit_auth_changed(AuthState& auth, std::string_view reason);

}  // namespace caldrow
