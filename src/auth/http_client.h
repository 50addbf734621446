#pragma once
// The one HTTP client of the account service's calls, on libcurl. It speaks https with the
// certificate checks on, and plain http only to this machine (the loopback fakes of the
// tests); it never follows redirects and never logs headers or bodies.

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace caldrow {

struct ServiceRequest {
    std::string method = "GET";
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::string> body;
    std::optional<std::chrono::milliseconds> timeout;  // the client's default when none
};

struct ServiceReply {
    long status = 0;
    std::string body;
};

// A request that got no reply.
struct TransportError {
    // No connection could be made or the time ran out: the service counts as unreachable.
    bool unreachable = false;
    std::string description;
};

// What a streamed request hands its reader: the head once, then the body chunk by chunk.
// Either callback answers false to end the transfer.
struct StreamHandlers {
    std::function<bool(long status, const std::string& content_type)> on_head;
    std::function<bool(std::string_view chunk)> on_body;
    // Looked at about once a second even while nothing arrives: true ends the transfer.
    std::function<bool()> cancelled;
};

class ServiceClient {
public:
    explicit ServiceClient(std::chrono::milliseconds timeout = std::chrono::seconds(15));

    // Sends `request` and waits for the whole reply (any status), or the transport error.
    std::expected<ServiceReply, TransportError> send(const ServiceRequest& request) const;

    // Sends `request` and hands the reply to `handlers` as it arrives, with no overall time
    // limit (an event stream stays open): a 10 s connection time-out and TCP keep-alive. Answers
    // the status, or the transport error (a transfer ended by a handler is not an error).
    std::expected<long, TransportError> stream(const ServiceRequest& request, const StreamHandlers& handlers) const;

    std::chrono::milliseconds timeout() const { return timeout_; }

private:
    std::chrono::milliseconds timeout_;
};

// Why `url` may not be called: not https, and not plain http to this machine. None when fine.
std::optional<std::string> refuse_url(const std::string& url);

// A JSON POST or PUT: the body with its content type.
ServiceRequest json_request(std::string method, std::string url, std::string body);

// Adds "authorization: Bearer <token>".
ServiceRequest with_bearer(ServiceRequest request, const std::string& token);

}  // namespace caldrow
