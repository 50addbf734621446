#pragma once
// A loopback HTTP server for the remote services' fakes (release feed, ntfy, crash reports): it
// answers the routes a test sets up and records every request it receives.

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace caldrow::testing {

struct RecordedRequest {
    std::string method;
    std::string path;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
};

class HttpRecorder {
public:
    HttpRecorder();  // listening on 127.0.0.1, on a free port
    ~HttpRecorder();
    HttpRecorder(const HttpRecorder&) = delete;
    HttpRecorder& operator=(const HttpRecorder&) = delete;

    // "http://127.0.0.1:<port>"
    std::string base() const;

    // Answers `path` (any method) with `status` and `body`; without `length` the body goes out
    // chunked, with no Content-Length. Paths without a route answer `fallback_status` (200).
    void route(const std::string& path, int status, std::string body, bool length = true);
    // Answers `path` with a Content-Length of `length` but sends only `first` at once, then one
    // byte every `gap`; a zero gap sends nothing more (a stalled server). The server's end
    // releases a reply still waiting.
    void trickle(const std::string& path, std::size_t length, std::string first, std::chrono::milliseconds gap);
    // Answers `path` with a 302 to `location`.
    void redirect(const std::string& path, const std::string& location);
    void set_fallback_status(int status);

    std::vector<RecordedRequest> requests() const;
    // Waits until at least `count` requests arrived; answers whether they did.
    bool wait_for(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace caldrow::testing
