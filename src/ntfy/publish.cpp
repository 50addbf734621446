/*
 * Turns a notification into ntfy's JSON and posts it to the server's address. The registered
 * command packs its arguments into an NtfyMessage for ntfy_send, which checks the address and
 * topic, builds the body and sends it. A bad address or topic stops the call before any request,
 * while tags, priority and long texts are adjusted to fit without an error.
 */
#include "ntfy/publish.h"

#include <algorithm>

#include "core/command.h"
#include "support/http.h"
#include "support/text.h"

namespace caldrow {
namespace {

bool is_word_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool valid_tag(std::string_view tag) {
    if (tag.empty() || tag.size() > 32) return false;
    return std::all_of(tag.begin(), tag.end(),
                       [](char c) { return is_word_char(c) || c == '+' || c == '_' || c == '-'; });
}

bool valid_topic(std::string_view topic) {
    if (topic.empty() || topic.size() > 64) return false;
    return std::all_of(topic.begin(), topic.end(), [](char c) { return is_word_char(c) || c == '-' || c == '_'; });
}

Result<Json> ntfy_publish(std::string server, std::string topic, std::string title, std::string message,
                          std::optional<std::uint8_t> priority, std::optional<std::vector<std::string>> tags) {
    NtfyMessage out{std::move(topic), std::move(title), std::move(message), std::nullopt, tags.value_or(std::vector<std::string>{})};
    if (priority) out.priority = *priority;
    auto sent = ntfy_send(std::move(server), out);
    if (!sent) return std::unexpected(sent.error());
    return Json();
}

}  // namespace

std::string ntfy_message_body(const NtfyMessage& message) {
    std::vector<std::string> tags;
    for (const auto& tag : message.tags) {
        // Only accepted tags count towards the four, so a bad one takes no place: from "a b", "x",
        // "y", "z", "w" the first is dropped for its space and the other four are sent.
        if (tags.size() == 4) break;
        const auto trimmed = trim_unicode(tag);
        if (valid_tag(trimmed)) tags.emplace_back(trimmed);
    }
    if (tags.empty()) tags.emplace_back("robot");
    Json body = Json::object();
    body["message"] = std::string(utf8_prefix(message.message, 1000));
    // A priority of 9 is sent as 5 and 0 as 1; a missing one becomes 3.
    body["priority"] = message.priority ? std::clamp<std::int64_t>(*message.priority, 1, 5) : 3;
    body["tags"] = tags;
    body["title"] = std::string(utf8_prefix(message.title, 120));
    body["topic"] = std::string(trim_unicode(message.topic));
    return body.dump();
}

Result<void> ntfy_send(std::string server, const NtfyMessage& message) {
    std::string_view base = trim_unicode(server);
    while (base.ends_with('/')) base.remove_suffix(1);
    if (base.empty() || !(base.starts_with("https://") || base.starts_with("http://"))) {
        return fail("Server must be an http(s):// URL.");
    }
    // ntfy_message_body trims the topic the same way, so the text checked here is the text sent.
    if (!valid_topic(trim_unicode(message.topic))) {
        return fail("Topic must be 1–64 chars of letters, digits, '-' or '_'.");
    }
    const HttpClient client(std::chrono::seconds(10), HttpReach::web);
    auto response = client.send(json_request("POST", std::string(base), ntfy_message_body(message)));
    if (!response) return fail(response.error().description);
    if (response->status < 200 || response->status > 299) {
        return fail(fmt::format("ntfy responded {} {}", response->status, http_reason(response->status)));
    }
    return {};
}

void register_ntfy_commands(Dispatcher& dispatcher) {
    async_command(dispatcher, "ntfy_publish", {"server", "topic", "title", "message", "priority", "tags"}, ntfy_publish);
}

}  // namespace caldrow
