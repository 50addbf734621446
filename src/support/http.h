#pragma once
// The one HTTP client of the program, on libcurl, for every remote service: the account
// service and its event stream, the release feed, ntfy, crash reports. Certificate checks are
// always on; headers and bodies are never logged. A request that gets no reply is a value
// carrying curl's own sentence.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace caldrow {

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::string> body;
    std::optional<std::chrono::milliseconds> timeout;  // the client's default when none
    // Streamed requests only: the transfer ends when no byte arrives for this long.
    std::optional<std::chrono::seconds> stall_timeout;
    // Whole replies only (`send`): a longer body, announced by Content-Length or as it arrives,
    // ends the request with "the reply is larger than N MB". Most of a service's JSON is far
    // smaller; a caller that expects more (a page of the change feed) sets its own.
    std::uint64_t max_body = 8ull << 20;
};

struct HttpResponse {
    long status = 0;
    std::string body;
};

// A request that got no reply.
struct TransportError {
    // No connection could be made or the time ran out: the service counts as unreachable.
    bool unreachable = false;
    // A time limit ended the request (the overall one, or the stall time-out of a stream).
    bool timed_out = false;
    std::string description;
    // The stall time-out of a stream ended it, not the overall limit.
    bool stalled = false;
};

// The head of the final reply of a streamed request.
struct HttpHead {
    long status = 0;
    std::string content_type;
    std::optional<std::uint64_t> length;  // none without Content-Length
};

// What a streamed request hands its reader: the head once, then the body chunk by chunk.
// Either callback answers false to end the transfer.
struct StreamHandlers {
    std::function<bool(const HttpHead& head)> on_head;
    std::function<bool(std::string_view chunk)> on_body;
    // Looked at about once a second even while nothing arrives: true ends the transfer.
    std::function<bool()> cancelled;
};

// Where a client may send its requests.
enum class HttpReach {
    // https, or plain http to this machine only, and no redirects: the account service's bearer
    // tokens never travel in the clear or to another address.
    service,
    // http or https anywhere, following up to five redirects (release feed, ntfy, crash reports);
    // a request made over https never follows a redirect to plain http.
    web,
};

class HttpClient {
public:
    explicit HttpClient(std::chrono::milliseconds timeout = std::chrono::seconds(15),
                        HttpReach reach = HttpReach::service);

    // Sends `request` and waits for the whole reply (any status), or the transport error.
    std::expected<HttpResponse, TransportError> send(const HttpRequest& request) const;

    // Sends `request` and hands the reply to `handlers` as it arrives, with a 10 s connection
    // time-out and TCP keep-alive (first probe after 30 s of silence, then every 10 s, the
    // connection dead after 3 unanswered), so a dead peer is noticed while an event stream stays
    // open. Only the request's own `timeout` and `stall_timeout` limit the transfer. Answers the
    // status, or the transport error (a transfer ended by a handler is not an error).
    std::expected<long, TransportError> stream(const HttpRequest& request, const StreamHandlers& handlers) const;

    std::chrono::milliseconds timeout() const { return timeout_; }

private:
    std::optional<TransportError> refusal(const std::string& url) const;

    std::chrono::milliseconds timeout_;
    HttpReach reach_;
};

// Why a client of reach `service` refuses `url`: not https, and not plain http to this
// machine. None when fine.
std::optional<std::string> refuse_url(const std::string& url);

// A request with a JSON body and its content type.
HttpRequest json_request(std::string method, std::string url, std::string body);

// Adds "authorization: Bearer <token>".
HttpRequest with_bearer(HttpRequest request, const std::string& token);

// The protocols a request of reach `web` to `url` may be redirected to, in libcurl's words: a
// request made over https is never sent on in the clear.
const char* redirect_protocols(std::string_view url);

// The standard reason phrase of an HTTP status, or "<unknown status code>".
std::string_view http_reason(long status);

}  // namespace caldrow
