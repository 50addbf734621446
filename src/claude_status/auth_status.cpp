/*
 * Turns the agent's printed sign-in answer into an AuthStatus, decides whether a cached one may
 * still be used, and writes one as JSON for the page. Nothing here runs the agent or locks the
 * cache: callers pass in the output, the entry and the time.
 */
#include "claude_status/auth_status.h"

#include <condition_variable>

#include <nlohmann/json.hpp>

#include "support/json_read.h"
#include "support/strict_json.h"
#include "support/text.h"

namespace caldrow {
namespace {

struct AuthStatusJson {
    std::optional<bool> logged_in;
    std::optional<std::string> email, auth_method, org_name, subscription_type;
    static Reason read(const Json& v, AuthStatusJson& out) {
        return FieldReader(v, "struct AuthStatusJson")
            .optional("loggedIn", out.logged_in)
            .optional("email", out.email)
            .optional("authMethod", out.auth_method)
            .optional("orgName", out.org_name)
            .optional("subscriptionType", out.subscription_type)
            .reason();
    }
};

// The longest prefix of at most `limit` bytes that ends on a character boundary.
std::optional<std::string> cut(std::optional<std::string> text, std::size_t limit) {
    // With limit 64 and a two-byte character at bytes 63 and 64, byte 64 is a continuation byte,
    // so the cut moves back to 63 and drops the whole character.
    if (!text || text->size() <= limit) return text;
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>((*text)[end]) & 0xC0) == 0x80) --end;
    text->resize(end);
    return text;
}

Json or_null(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

}  // namespace

AuthStatus parse_auth_status_output(std::string_view output) {
    // Made valid UTF-8 first, which the cuts below rely on to find character boundaries.
    const std::string text = utf8_lossy(output);
    auto json = parse_strict(trim_unicode(text));
    if (!json || !json->is_object()) return {};
    auto printed = read_record<AuthStatusJson>(*json);
    if (!printed) return {};
    AuthStatus status;
    status.logged_in = printed->logged_in.value_or(false);
    status.email = cut(printed->email, 256);
    status.auth_method = cut(printed->auth_method, 64);
    status.org_name = cut(printed->org_name, 256);
    status.subscription_type = cut(printed->subscription_type, 64);
    return status;
}

std::optional<AuthStatus> cached_auth_status(const std::optional<AuthCache::Entry>& entry, bool force,
                                             std::chrono::steady_clock::time_point now) {
    if (!entry) return std::nullopt;
    const auto age = std::chrono::duration_cast<std::chrono::seconds>(now - entry->fetched).count();
    // At 120 s a signed-in status is still served, but not when forced. Age is in whole seconds
    // rounded down, so a forced call accepts 1.9 s and refuses 2.0 s.
    const long max_age = force ? 2 : entry->status.logged_in ? 300 : 10;
    if (age < max_age) return entry->status;
    return std::nullopt;
}

// Absent texts are written as null, so every key is present.
Json auth_status_json(const AuthStatus& status) {
    return Json{{"logged_in", status.logged_in},
                {"email", or_null(status.email)},
                {"auth_method", or_null(status.auth_method)},
                {"org_name", or_null(status.org_name)},
                {"subscription_type", or_null(status.subscription_type)},
                {"cli_missing", status.cli_missing}};
}

}  // namespace caldrow
