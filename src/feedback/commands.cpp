/*
 * Checks a user's feedback and posts it to the account service as JSON. A missing service, too
 * short a text and an unknown kind are refused before a request is made.
 */
#include "feedback/commands.h"

#include "auth/api_base.h"
#include "auth/authorized_call.h"
#include "feedback/report.h"
#include "core/command.h"
#include "support/text.h"

namespace caldrow {
namespace {

std::size_t scalar_count(std::string_view text) {
    std::size_t n = 0;
    // UTF-8 continuation bytes have the form 10xxxxxx, which the mask turns into 0x80. Counting
    // the other bytes counts characters: é takes two bytes but adds one.
    for (unsigned char c : text) n += (c & 0xC0) != 0x80;
    return n;
}

Result<void> feedback_send(AuthState& auth, std::string kind, std::string message, bool diagnostics,
                           std::optional<std::string> screen) {
    if (!auth.has_service()) return fail(kNoServiceSentence);
    // Trimmed first, so surrounding blanks neither count towards the 10 characters nor get sent.
    const std::string text(trim_unicode(message));
    if (scalar_count(text) < 10) return fail("Tell us a little more — at least a sentence.");
    auto wire_kind = feedback_kind(kind);
    if (!wire_kind) return std::unexpected(wire_kind.error());

    // The system version is looked up only when the user agreed to diagnostics.
    const std::string body =
        build_feedback_report(*wire_kind, text, diagnostics, screen, diagnostics ? os_version() : std::nullopt).dump();
    auto sent = authorized_call<Json>(
        auth, [&] { return json_request("POST", auth.url("/feedback"), body); }, read_api_json);
    if (sent) return {};
    if (sent.error().status == 429) return fail("Too many reports for now — try again in an hour.");
    return fail(sent.error().text());
}

}  // namespace

void register_feedback_commands(Dispatcher& dispatcher) {
    async_command(dispatcher, "feedback_send", {"kind", "message", "diagnostics", "screen"}, feedback_send);
}

}  // namespace caldrow
