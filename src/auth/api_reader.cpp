/*
 * Turns the account service's HTTP replies into success or an ApiError. A reply is parsed as JSON
 * first; without JSON the status alone picks the error, and with it the error's text comes from
 * the body. For a successful reply the caller's `build` function takes the data and returns a
 * reason when the shape doesn't suit it, so the value itself travels through what `build`
 * captures.
 */
#include "auth/api_reader.h"

#include <map>
#include <vector>

#include <fmt/core.h>

#include "support/strict_json.h"
#include "support/text.h"

namespace caldrow {
namespace {

bool is_2xx(long status) { return status >= 200 && status <= 299; }

// A body nested past the reader's depth limit counts as one that is not JSON.
std::optional<Json> parse_body(const HttpResponse& reply) {
    auto body = parse_reply(reply.body);
    if (!body) return std::nullopt;
    return std::move(*body);
}

std::optional<std::string> trimmed_message(const Json& body) {
    if (!body.is_object()) return std::nullopt;
    auto it = body.find("message");
    if (it == body.end() || !it->is_string()) return std::nullopt;
    // Blank text counts as no message, which lets the caller move on to its next source.
    return trimmed_non_blank(it->get<std::string>());
}

ApiError failure_without_json(long status) {
    const auto code = static_cast<std::uint16_t>(status);
    // 401 comes first because callers treat it as a lost session. Of the rest, 502 gives the
    // trouble sentence and 404 gives "Unexpected response from Caldrow (HTTP 404)."
    if (status == 401) return ApiError::unauthorized(std::nullopt);
    if (status >= 500) return ApiError::failure(kTroubleSentence, std::nullopt, code);
    return ApiError::failure(fmt::format("Unexpected response from Caldrow (HTTP {}).", status), std::nullopt, code);
}

ApiError failure_from_json(const Json& body, long status) {
    // A refusal keeps only the message; an errorCode in the body is dropped.
    if (status == 401) return ApiError::unauthorized(trimmed_message(body));
    std::optional<std::string> code;
    if (body.is_object()) {
        auto it = body.find("errorCode");
        if (it != body.end() && it->is_string()) code = it->get<std::string>();
    }
    return ApiError::failure(error_message_from_body(body), std::move(code), static_cast<std::uint16_t>(status));
}

}  // namespace

ApiError describe_request_error(const TransportError& error) {
    // The code lets callers tell being offline from other failures without comparing sentences.
    if (error.unreachable) return ApiError::failure(kOfflineSentence, "OFFLINE", 0);
    return ApiError::failure(fmt::format("Couldn't reach Caldrow ({}).", error.description), std::nullopt, 0);
}

// Sources are tried in order: the texts inside "data", then "message", then "errorCode", then a
// fixed phrase. For example, "data" with title "Too long" and errors ["Bad", "Worse"] gives "Bad,
// Worse, Too long", since "errors" sorts before "title".
std::string error_message_from_body(const Json& body) {
    if (!body.is_object()) return "request failed";
    if (auto data = body.find("data"); data != body.end() && data->is_object()) {
        // Member names in ascending order, whatever order the service wrote them in.
        std::map<std::string, const Json*> members;
        // The map points into `body` and copies no values, so it is valid only while `body` is.
        for (const auto& [name, value] : data->items()) members.emplace(name, &value);
        std::vector<std::string> parts;
        for (const auto& [name, value] : members) {
            if (value->is_string()) {
                parts.push_back(value->get<std::string>());
            } else if (name == "errors" && value->is_array()) {
                for (const auto& item : *value) {
                    if (item.is_string()) parts.push_back(item.get<std::string>());
                }
            } else if (name == "fieldErrors" && value->is_object()) {
                std::map<std::string, const Json*> fields;
                for (const auto& [field, text] : value->items()) fields.emplace(field, &text);
                for (const auto& [field, text] : fields) {
                    if (text->is_string()) parts.push_back(text->get<std::string>());
                }
            }
        }
        if (!parts.empty()) {
            std::string joined;
            for (const auto& part : parts) joined += (joined.empty() ? "" : ", ") + part;
            return joined;
        }
    }
    if (auto message = trimmed_message(body)) return *message;
    if (auto code = body.find("errorCode"); code != body.end()) {
        return code->is_string() ? code->get<std::string>() : "request failed";
    }
    return "request failed";
}

// `build` may run twice on one reply, so a failed first try must leave nothing behind that spoils
// the second.
ApiResult<void> read_api_envelope(const HttpResponse& reply, const std::function<Reason(const Json&)>& build) {
    const long status = reply.status;
    const auto code = static_cast<std::uint16_t>(status);
    const auto body = parse_body(reply);
    if (!body) {
        if (!is_2xx(status)) return std::unexpected(failure_without_json(status));
        // A successful reply without JSON is offered as null, so a caller that needs no data can
        // accept it.
        if (auto reason = build(Json())) {
            return std::unexpected(ApiError::failure(fmt::format("unexpected empty response: {}", *reason), std::nullopt, code));
        }
        return {};
    }
    bool success = is_2xx(status);
    if (body->is_object()) {
        // A boolean "success" outranks the status: HTTP 200 with false is a failure, and its error
        // then carries status 200.
        if (auto it = body->find("success"); it != body->end() && it->is_boolean()) success = it->get<bool>();
    }
    if (!success) return std::unexpected(failure_from_json(*body, status));

    Json data;
    if (body->is_object()) {
        if (auto it = body->find("data"); it != body->end()) data = *it;
    }
    // The "data" member is tried first, null when absent, then the whole body for replies that
    // aren't wrapped. If both fail, the reason from the first try is reported.
    auto first = build(data);
    if (!first) return {};
    if (!build(*body)) return {};
    return std::unexpected(ApiError::failure(fmt::format("unexpected response shape: {}", *first), std::nullopt, code));
}

// For calls whose reply carries nothing of use: a 2xx status is enough and the body isn't read,
// not even its "success" member.
ApiResult<void> read_api_ack(const HttpResponse& reply) {
    if (is_2xx(reply.status)) return {};
    const auto body = parse_body(reply);
    if (!body) return std::unexpected(failure_without_json(reply.status));
    return std::unexpected(failure_from_json(*body, reply.status));
}

}  // namespace caldrow
