#pragma once
// The authorised call: take a token, send, read; after a refused token force one refresh and
// send once more. Include only from source files (it brings the JSON library).

#include <functional>
#include <string>

#include "auth/api_reader.h"
#include "auth/session.h"

namespace caldrow {

// `build` makes the request from scratch for a token; `read` is the reader of the expected data.
// Never answers `unauthorized`: a refused token comes back as a failure with status 401.
template <class T>
ApiResult<T> authorized_call(AuthState& auth, const std::function<HttpRequest()>& build,
                             ApiResult<T> (*read)(const HttpResponse&)) {
    auto token_failure = [](const Error& error) { return ApiError::failure(error.message, std::nullopt, 401); };
    auto attempt = [&](const std::string& token) -> ApiResult<T> {
        auto reply = auth.http.send(with_bearer(build(), token));
        if (!reply) return std::unexpected(describe_request_error(reply.error()));
        return read(*reply);
    };

    auto token = require_access_token(auth);
    if (!token) return std::unexpected(token_failure(token.error()));
    auto first = attempt(*token);
    if (first || !first.error().is_unauthorized()) return first;

    auto fresh = require_refreshed_token(auth);
    if (!fresh) return std::unexpected(token_failure(fresh.error()));
    auto second = attempt(*fresh);
    if (second || !second.error().is_unauthorized()) return second;
    return std::unexpected(ApiError::failure(second.error().text(), std::nullopt, 401));
}

}  // namespace caldrow
