#pragma once
// The one reader of the account service's replies: the envelope {success, data, message,
// errorCode}, the error sentences, and one instance per data type. Includes the whole JSON
// library: include it only from source files.

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "auth/api_error.h"
#include "support/http.h"
#include "support/json.h"
#include "support/json_read.h"

namespace caldrow {

// The message of a failed reply's JSON body.
std::string error_message_from_body(const Json& body);

// Reads `reply`; on success hands `build` the data (the "data" member, else null) and, when
// that does not fit, the whole body. `build` answers the reading error or none.
ApiResult<void> read_api_envelope(const HttpResponse& reply, const std::function<Reason(const Json&)>& build);

template <class T>
ApiResult<T> read_api_response(const HttpResponse& reply) {
    T out{};
    auto read = read_api_envelope(reply, [&](const Json& value) {
        T candidate{};
        auto reason = read_value(value, candidate);
        if (!reason) out = std::move(candidate);
        return reason;
    });
    if (!read) return std::unexpected(std::move(read.error()));
    return out;
}

inline ApiResult<Json> read_api_json(const HttpResponse& reply) { return read_api_response<Json>(reply); }

// For replies whose data is not used: any 2xx succeeds without reading the body.
ApiResult<void> read_api_ack(const HttpResponse& reply);

}  // namespace caldrow
