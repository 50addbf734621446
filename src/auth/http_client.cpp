/*
 * Sends requests through libcurl, either waiting for the whole reply (send) or handing it on piece
 * by piece (stream). Both first let refuse_url turn the address down, then make a fresh curl
 * handle, apply the shared settings in prepare, add their own and run the transfer on the calling
 * thread. The callbacks write into objects on that thread's stack, which outlive the transfer. An
 * HTTP error status still counts as a reply, not as a TransportError.
 */
#include "auth/http_client.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

#include <fmt/core.h>

namespace caldrow {
namespace {

constexpr const char* kUserAgent = "Caldrow/" CALDROW_VERSION;

// libcurl's global set-up must come before its other calls and should run once; call_once allows
// clients to be built on several threads.
void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// libcurl takes any return value other than the byte count as a write error and aborts. The data
// isn't null-terminated, hence the explicit length.
size_t collect(char* data, size_t size, size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

// Compared as exact text, so another name for this machine doesn't count. libcurl's URL parser
// keeps the brackets of an IPv6 host, which is why that form is listed too.
bool is_loopback(std::string_view host) {
    return host == "127.0.0.1" || host == "localhost" || host == "[::1]" || host == "::1";
}

// True for time-outs and for failures to resolve, connect or set up TLS. Other codes, such as a
// connection that breaks off halfway through a reply, answer false.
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

struct CurlDeleter {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

}  // namespace

std::optional<std::string> refuse_url(const std::string& url) {
    std::unique_ptr<CURLU, CurlDeleter> parsed(curl_url());
    // With no flags the parser guesses no scheme, so a bare host name fails here.
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
        return fmt::format("not a web address: {}", url);
    }
    char* scheme = nullptr;
    char* host = nullptr;
    curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0);
    curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0);
    // Either part can be missing, and a std::string can't be built from null. The copies are made
    // before curl_free releases the originals.
    const std::string s = scheme ? scheme : "";
    const std::string h = host ? host : "";
    curl_free(scheme);
    curl_free(host);
    if (s == "https" || (s == "http" && is_loopback(h))) return std::nullopt;
    return "the account service must be reached over https";
}

ServiceRequest json_request(std::string method, std::string url, std::string body) {
    ServiceRequest request;
    request.method = std::move(method);
    request.url = std::move(url);
    request.headers.emplace_back("content-type", "application/json");
    request.body = std::move(body);
    return request;
}

// Takes the request by value, so an original the caller copied in stays without the token.
ServiceRequest with_bearer(ServiceRequest request, const std::string& token) {
    request.headers.emplace_back("authorization", "Bearer " + token);
    return request;
}

ServiceClient::ServiceClient(std::chrono::milliseconds timeout) : timeout_(timeout) { global_init(); }

namespace {

using CurlHeaders = std::unique_ptr<curl_slist, CurlDeleter>;

// What every request shares: https with its checks (plain http only to this machine), no
// redirects, no proxy for this machine. Answers the request's headers for the caller to set.
CurlHeaders prepare(CURL* c, const ServiceRequest& request) {
    CurlHeaders headers;
    // curl_slist_append copies the text and returns the head of the list, so ownership is released
    // into the call and taken back from its result.
    for (const auto& [name, value] : request.headers) {
        headers.reset(curl_slist_append(headers.release(), fmt::format("{}: {}", name, value).c_str()));
    }
    curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    // Keeps libcurl from using signals for time-outs, which don't go well with several threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_NOPROXY, "127.0.0.1,localhost,::1");
    curl_easy_setopt(c, CURLOPT_USERAGENT, kUserAgent);
    // Not set on the handle here, because send still adds to the list. libcurl doesn't copy it:
    // the caller must keep it until the transfer ends.
    return headers;
}

struct StreamTransfer {
    const StreamHandlers* handlers;
    CURL* curl;
    bool head_sent = false;
    // Tells a stop asked for by a handler from a real failure, since libcurl reports an error code
    // for both.
    bool stopped = false;
};

size_t stream_body(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<StreamTransfer*>(user);
    const size_t n = size * count;
    // By the first body chunk the headers are complete, so status and content type can be read
    // from the handle. A missing content type is handed on as an empty string.
    if (!t->head_sent) {
        t->head_sent = true;
        long status = 0;
        char* type = nullptr;
        curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
        curl_easy_getinfo(t->curl, CURLINFO_CONTENT_TYPE, &type);
        if (t->handlers->on_head && !t->handlers->on_head(status, type ? type : "")) {
            t->stopped = true;
            // Taking fewer bytes than were offered makes libcurl abort the transfer.
            return 0;
        }
    }
    if (t->handlers->on_body && !t->handlers->on_body(std::string_view(data, n))) {
        t->stopped = true;
        return 0;
    }
    return n;
}

// libcurl calls this during idle stretches too; a non-zero answer aborts the transfer.
int stream_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* t = static_cast<StreamTransfer*>(user);
    if (t->handlers->cancelled && t->handlers->cancelled()) {
        t->stopped = true;
        return 1;
    }
    return 0;
}

}  // namespace

std::expected<long, TransportError> ServiceClient::stream(const ServiceRequest& request,
                                                          const StreamHandlers& handlers) const {
    if (auto refusal = refuse_url(request.url)) return std::unexpected(TransportError{false, *refusal});
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl) return std::unexpected(TransportError{false, "the HTTP client could not start"});
    CURL* c = curl.get();
    CurlHeaders headers = prepare(c, request);
    StreamTransfer transfer{&handlers, c};
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, 10000L);
    curl_easy_setopt(c, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, stream_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
    // Progress reports are off by default, and without them `cancelled` would never be asked.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, stream_progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &transfer);

    const CURLcode code = curl_easy_perform(c);
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    if (code != CURLE_OK && !transfer.stopped) {
        return std::unexpected(TransportError{unreachable(code), curl_easy_strerror(code)});
    }
    // A reply with an empty body still has a head to report.
    if (!transfer.head_sent && code == CURLE_OK && handlers.on_head) {
        char* type = nullptr;
        curl_easy_getinfo(c, CURLINFO_CONTENT_TYPE, &type);
        handlers.on_head(status, type ? type : "");
    }
    // After a stop by a handler this is the status received so far, or 0 if no reply had begun.
    return status;
}

std::expected<ServiceReply, TransportError> ServiceClient::send(const ServiceRequest& request) const {
    if (auto refusal = refuse_url(request.url)) return std::unexpected(TransportError{false, *refusal});
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl) return std::unexpected(TransportError{false, "the HTTP client could not start"});
    CURL* c = curl.get();

    CurlHeaders headers = prepare(c, request);
    // libcurl would otherwise announce "Expect: 100-continue" on larger bodies and wait for it.
    headers.reset(curl_slist_append(headers.release(), "Expect:"));

    // The limit covers the whole exchange, connecting included. libcurl reads 0 as no limit.
    const auto timeout = request.timeout.value_or(timeout_);
    ServiceReply reply;
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
    // Setting POSTFIELDS below makes the request a POST; the custom verb is what lets a PUT with a
    // body go out as PUT.
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    if (request.method == "GET") curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    if (request.body) {
        // libcurl doesn't copy this body, so `request` must stay unchanged until the transfer
        // ends. The explicit size lets it hold null bytes.
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body->data());
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    }
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &reply.body);

    const CURLcode code = curl_easy_perform(c);
    // Whatever part of the body had arrived is dropped with `reply`.
    if (code != CURLE_OK) return std::unexpected(TransportError{unreachable(code), curl_easy_strerror(code)});
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &reply.status);
    return reply;
}

}  // namespace caldrow
