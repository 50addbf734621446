/*
 * Turns the stored session into the JSON the page shows and, on request, sends that JSON in an
 * event. emit_auth_changed gets its data from session_view, which takes the session lock and calls
 * session_view_user while holding it.
 */
#include "auth/session_view.h"

#include <nlohmann/json.hpp>

#include "core/events.h"
#include "support/ascii_case.h"
#include "support/text.h"

namespace caldrow {

Json session_view_user(const StoredSession& session) {
    const ApiUser& user = session.user;
    const std::string method =
        user.oauth2_provider && !user.oauth2_provider->empty() ? *user.oauth2_provider : session.method;

    Json name;
    if (user.full_name && !trim_unicode(*user.full_name).empty()) {
        name = *user.full_name;
    } else {
        // Without a usable full name, the parts that are present are joined by one space: no first
        // name and "Lee" give "Lee". If only blanks remain, name stays null.
        std::string joined;
        for (const auto& part : {user.first_name, user.last_name}) {
            if (part) joined += (joined.empty() ? "" : " ") + *part;
        }
        const auto trimmed = trim_unicode(joined);
        if (!trimmed.empty()) name = std::string(trimmed);
    }

    bool admin = false;
    for (const auto& role : user.roles) admin = admin || ascii_iequals(role, "admin");
    return Json{{"email", user.email}, {"name", std::move(name)}, {"method", method}, {"admin", admin}};
}

std::optional<Json> session_view(AuthState& auth) {
    std::lock_guard lock(auth.session_mutex);
    if (!auth.session) return std::nullopt;
    return Json{{"user", session_view_user(*auth.session)}, {"offline", auth.offline}};
}

void emit_auth_changed(AuthState& auth, std::string_view reason) {
    Emitter* app = auth.app.load();
    if (!app) return;
    auto view = session_view(auth);
    // When signed out the "view" key is still sent, holding null.
    app->emit("auth-changed", Json{{"reason", reason}, {"view", view ? std::move(*view) : Json()}});
}

}  // namespace caldrow
