#pragma once
// The one HTTP client of the account service's calls, on libcurl. It speaks https with the
// certificate checks on, and plain http only to this machine (the loopback fakes of the
// tests); it never follows redirects and never logs headers or bodies.

#include <chrono>
#include <expected>
#include <optional>
#include <string>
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

class ServiceClient {
public:
    explicit ServiceClient(std::chrono::milliseconds timeout = std::chrono::seconds(15));

    // Sends `request` and waits for the whole reply (any status), or the transport error.
    std::expected<ServiceReply, TransportError> send(const ServiceRequest& request) const;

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
