#pragma once
// A small blocking HTTP client on libcurl for the remote services (release feed, crash
// reports, ntfy). Transport failures are values carrying curl's own sentence.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.h"

namespace caldrow {

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    std::vector<std::string> headers;  // "Name: value"
    std::string body;
    long timeout_ms = 0;  // whole request; 0 means none
    long connect_timeout_ms = 0;
    // When set, the body is streamed here instead of kept: called once with the announced
    // length (none without Content-Length) before the first chunk, then for every chunk.
    std::function<void(std::optional<std::uint64_t>)> on_length;
    std::function<void(std::string_view)> on_chunk;
};

struct HttpResponse {
    long status = 0;
    std::string body;
};

Result<HttpResponse> http_send(const HttpRequest& request);

// The standard reason phrase of an HTTP status, or "<unknown status code>".
std::string_view http_reason(long status);

}  // namespace caldrow
