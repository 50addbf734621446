/*
 * Runs each HTTP request on a fresh libcurl easy handle, either gathering the reply into a string
 * or passing it on chunk by chunk. Both ways first hold the address against the client's reach,
 * then let prepare_request set the common options, add their own callbacks and block the calling
 * thread in curl_easy_perform. The callbacks share a struct on the caller's stack, where they note
 * why they ended a transfer. That note is read together with libcurl's own code afterwards,
 * because the code alone would only say that a callback failed.
 */
#include "support/http.h"

#include <curl/curl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include <fmt/core.h>

namespace caldrow {
namespace {

// Bounds the connection phase alone, so a stream with no overall limit still gives up on a host
// that does not answer.
constexpr long kConnectTimeoutMs = 10'000;

bool is_loopback(std::string_view host) {
    return host == "127.0.0.1" || host == "localhost" || host == "[::1]" || host == "::1";
}

// Failed TLS handshakes and certificate checks count as unreachable too, and so does a time-out
// after part of the reply came. A connection that breaks midway falls to the default.
bool unreachable(CURLcode code) {
    switch (code) {
        case CURLE_OPERATION_TIMEDOUT:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_CONNECT:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
            return true;
        default:
            return false;
    }
}

// CURLE_OPERATION_TIMEDOUT sets both flags, CURLE_COULDNT_CONNECT only the first. `stalled` stays
// false here; stream() builds that error itself.
TransportError transport_error(CURLcode code) {
    return {unreachable(code), code == CURLE_OPERATION_TIMEDOUT, curl_easy_strerror(code)};
}

// TCP keep-alive of streamed requests: libcurl sets the idle time and the interval, the probe
// count only through the socket itself.
constexpr long kKeepAliveIdleSeconds = 30;
constexpr long kKeepAliveIntervalSeconds = 10;
// A peer that falls silent is given up after about 30 + 3 × 10 = 60 s.
constexpr int kKeepAliveProbes = 3;

// libcurl calls this once the socket exists and before it connects.
int set_keep_alive_probes(void*, curl_socket_t socket, curlsocktype purpose) {
    if (purpose == CURLSOCKTYPE_IPCXN) {
        ::setsockopt(socket, IPPROTO_TCP, TCP_KEEPCNT, &kKeepAliveProbes, sizeof kKeepAliveProbes);
    }
    return CURL_SOCKOPT_OK;
}

struct CurlDeleter {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;
using CurlHeaders = std::unique_ptr<curl_slist, CurlDeleter>;

// What every request shares: certificate checks, the reach's redirect rule, no proxy for this
// machine, the method and body. Answers the header list, which must outlive the transfer.
CurlHeaders prepare_request(CURL* c, const HttpRequest& request, HttpReach reach) {
    CurlHeaders headers;
    for (const auto& [name, value] : request.headers) {
        // curl_slist_append copies the text and answers the list's head, so ownership leaves
        // through release and comes back through reset.
        headers.reset(curl_slist_append(headers.release(), fmt::format("{}: {}", name, value).c_str()));
    }
    // libcurl would otherwise announce "Expect: 100-continue" on larger bodies and wait for it.
    headers.reset(curl_slist_append(headers.release(), "Expect:"));
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());

    curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
    // libcurl may also speak file, ftp and others; for reach `web`, whose addresses refusal() lets
    // through, this is what rules them out.
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    if (reach == HttpReach::web) {
        curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
        curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, redirect_protocols(request.url));
    } else {
        // A 302 then comes back to the caller as an ordinary reply with that status.
        curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    }
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    // 2 demands that the certificate names the host being contacted.
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    // Keeps libcurl from using signals for its time-outs, which would not suit a program with
    // several threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    // libcurl takes proxies from environment variables such as http_proxy, which would otherwise
    // catch local requests too.
    curl_easy_setopt(c, CURLOPT_NOPROXY, "127.0.0.1,localhost,::1");
    curl_easy_setopt(c, CURLOPT_USERAGENT, "Caldrow/" CALDROW_VERSION);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);

    // Leaves before the body is looked at: a body set on a GET is not sent.
    if (request.method == "GET") {
        curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
        return headers;
    }
    // POSTFIELDS makes the request a POST, so a PUT with a body is sent as a POST whose method
    // word is replaced below. libcurl keeps the pointer, not a copy: the request must stay
    // unchanged until the transfer ends. The explicit size lets the body hold null bytes.
    if (request.body) {
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body->data());
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    }
    // A POST with a body is libcurl's own; naming it would keep POST across a 303 redirect.
    if (request.method != "POST" || !request.body) curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    return headers;
}

// A whole reply's body, taken up to its cap.
struct CappedBody {
    std::string* body;
    std::uint64_t cap;
    // Tells send() that the cap ended the transfer, which libcurl reports as a plain write error.
    bool over = false;
};

size_t collect_body(char* data, size_t size, size_t count, void* out) {
    auto* into = static_cast<CappedBody*>(out);
    // Tested before appending, so the body never outgrows the cap: a reply of exactly `cap` bytes
    // passes, one byte more is refused.
    if (into->body->size() + size * count > into->cap) {
        into->over = true;
        return 0;  // a short count ends the transfer
    }
    into->body->append(data, size * count);
    return size * count;
}

// The shift rounds down to whole MiB: 8,388,608 gives 8 and 1,572,864 gives 1. A cap of 500,000
// would give 0 and is raised to 1.
std::string too_large(std::uint64_t cap) {
    return fmt::format("the reply is larger than {} MB", std::max<std::uint64_t>(1, cap >> 20));
}

// State shared by stream_body and stream_progress. Both run inside curl_easy_perform on the
// calling thread, so it needs no lock.
struct StreamTransfer {
    const StreamHandlers* handlers;
    CURL* curl;
    std::optional<std::chrono::seconds> stall_timeout;
    // Starts at construction and is renewed by body bytes only, so connecting and waiting for the
    // head count towards the stall time.
    std::chrono::steady_clock::time_point last_arrival = std::chrono::steady_clock::now();
    bool head_sent = false;
    // A handler ended the transfer; stream() then answers the status instead of an error.
    bool stopped = false;
    bool stalled = false;

    // Hands the final reply's head to the reader; false when it ends the transfer.
    bool send_head() {
        // Marked before the handler runs, so the head is handed over once whatever it answers.
        head_sent = true;
        HttpHead head;
        char* type = nullptr;
        // libcurl answers -1 for an unknown length, so a Content-Length of 0 still counts as
        // known.
        curl_off_t length = -1;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &head.status);
        // The text belongs to the curl handle and is null without a Content-Type, hence the copy
        // below.
        curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &type);
        curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        if (type) head.content_type = type;
        if (length >= 0) head.length = static_cast<std::uint64_t>(length);
        return !handlers->on_head || handlers->on_head(head);
    }
};

// libcurl does not deliver the bodies of redirects it follows, so the first chunk belongs to the
// final reply and its head can be reported here. When on_head answers false, on_body does not see
// the chunk.
size_t stream_body(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<StreamTransfer*>(user);
    const size_t n = size * count;
    t->last_arrival = std::chrono::steady_clock::now();
    if ((!t->head_sent && !t->send_head()) ||
        (t->handlers->on_body && !t->handlers->on_body(std::string_view(data, n)))) {
        t->stopped = true;
        return 0;
    }
    return n;
}

// A non-zero answer makes libcurl abort. Cancelling is looked at before the stall time, so a
// transfer that is both ends as stopped, without an error.
int stream_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* t = static_cast<StreamTransfer*>(user);
    if (t->handlers->cancelled && t->handlers->cancelled()) {
        t->stopped = true;
        return 1;
    }
    // libcurl calls this about once a second while nothing arrives.
    if (t->stall_timeout && std::chrono::steady_clock::now() - t->last_arrival >= *t->stall_timeout) {
        t->stalled = true;
        return 1;
    }
    return 0;
}

}  // namespace

std::optional<std::string> refuse_url(const std::string& url) {
    std::unique_ptr<CURLU, CurlDeleter> parsed(curl_url());
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
        return fmt::format("not a web address: {}", url);
    }
    // libcurl allocates both texts; they are copied into strings before curl_free gives them back.
    char* scheme = nullptr;
    char* host = nullptr;
    curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0);
    curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0);
    const std::string s = scheme ? scheme : "";
    const std::string h = host ? host : "";
    curl_free(scheme);
    curl_free(host);
    if (s == "https" || (s == "http" && is_loopback(h))) return std::nullopt;
    return fmt::format("{} must be reached over https", url);
}

// The body is present even when empty, so prepare_request still sets its size. The text is not
// checked to be JSON.
HttpRequest json_request(std::string method, std::string url, std::string body) {
    HttpRequest request;
    request.method = std::move(method);
    request.url = std::move(url);
    request.headers.emplace_back("content-type", "application/json");
    request.body = std::move(body);
    return request;
}

// Takes and answers the request by value, so it can wrap json_request directly. It appends: a
// second call adds a second header.
HttpRequest with_bearer(HttpRequest request, const std::string& token) {
    request.headers.emplace_back("authorization", "Bearer " + token);
    return request;
}

HttpClient::HttpClient(std::chrono::milliseconds timeout, HttpReach reach) : timeout_(timeout), reach_(reach) {
    // libcurl's global set-up has to come before the first easy handle; doing it here puts it
    // ahead of every send() and stream(), and only the first client runs it.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Both flags stay false, so a refused address is not mistaken for an unreachable service.
std::optional<TransportError> HttpClient::refusal(const std::string& url) const {
    if (reach_ != HttpReach::service) return std::nullopt;
    if (auto why = refuse_url(url)) return TransportError{false, false, std::move(*why)};
    return std::nullopt;
}

std::expected<HttpResponse, TransportError> HttpClient::send(const HttpRequest& request) const {
    if (auto refused = refusal(request.url)) return std::unexpected(std::move(*refused));
    CurlHandle curl(curl_easy_init());
    if (!curl) return std::unexpected(TransportError{false, false, "the HTTP client could not start"});
    CURL* c = curl.get();
    CurlHeaders headers = prepare_request(c, request, reach_);
    HttpResponse response;
    // Covers the whole request, connecting included. libcurl reads 0 as no limit.
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.value_or(timeout_).count()));
    CappedBody into{&response.body, request.max_body};
    // Stops a reply whose announced length is too large before its body is read; collect_body
    // catches one that announces none.
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_body));
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &into);

    const CURLcode code = curl_easy_perform(c);
    // Has to come before the general test, which would report the cap as a write error.
    if (code == CURLE_FILESIZE_EXCEEDED || into.over) {
        return std::unexpected(TransportError{false, false, too_large(request.max_body)});
    }
    if (code != CURLE_OK) return std::unexpected(transport_error(code));
    // A 404 or 500 gets here as well: only a missing reply is an error.
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
    return response;
}

std::expected<long, TransportError> HttpClient::stream(const HttpRequest& request,
                                                       const StreamHandlers& handlers) const {
    if (auto refused = refusal(request.url)) return std::unexpected(std::move(*refused));
    CurlHandle curl(curl_easy_init());
    if (!curl) return std::unexpected(TransportError{false, false, "the HTTP client could not start"});
    CURL* c = curl.get();
    CurlHeaders headers = prepare_request(c, request, reach_);
    StreamTransfer transfer{&handlers, c, request.stall_timeout};
    curl_easy_setopt(c, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(c, CURLOPT_TCP_KEEPIDLE, kKeepAliveIdleSeconds);
    curl_easy_setopt(c, CURLOPT_TCP_KEEPINTVL, kKeepAliveIntervalSeconds);
    curl_easy_setopt(c, CURLOPT_SOCKOPTFUNCTION, set_keep_alive_probes);
    // The client's default is deliberately not used as a fallback: it would cut off a long-lived
    // stream.
    if (request.timeout) curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout->count()));
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, stream_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
    // libcurl calls the progress function only with this at 0; without it neither `cancelled` nor
    // the stall time would be looked at.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, stream_progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &transfer);

    const CURLcode code = curl_easy_perform(c);
    // Read before the code, which only says that a callback aborted. `stalled` is set only when a
    // stall time-out exists, so reading it here is valid.
    if (transfer.stalled) {
        return std::unexpected(TransportError{false, true, fmt::format("nothing arrived for {} s", request.stall_timeout->count()), true});
    }
    if (code != CURLE_OK && !transfer.stopped) return std::unexpected(transport_error(code));
    // A reply with an empty body still has a head to report.
    if (code == CURLE_OK && !transfer.head_sent) transfer.send_head();
    // Stays 0 when the transfer was cancelled before any reply came.
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    return status;
}

// Both answers are string literals, so the pointer needs no owner.
const char* redirect_protocols(std::string_view url) {
    return url.starts_with("https://") ? "https" : "http,https";
}

std::string_view http_reason(long status) {
    switch (status) {
        case 100: return "Continue";
        case 101: return "Switching Protocols";
        case 200: return "OK";
        case 201: return "Created";
        case 202: return "Accepted";
        case 204: return "No Content";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 304: return "Not Modified";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 408: return "Request Timeout";
        case 409: return "Conflict";
        case 410: return "Gone";
        case 413: return "Payload Too Large";
        case 415: return "Unsupported Media Type";
        case 418: return "I'm a teapot";
        case 422: return "Unprocessable Entity";
        case 429: return "Too Many Requests";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        case 507: return "Insufficient Storage";
        // Also taken for 206, which has no entry, and for the 0 of a stream cancelled early.
        default: return "<unknown status code>";
    }
}

}  // namespace caldrow
