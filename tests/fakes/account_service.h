#pragma once
// A stand-in for the account service on loopback: sign-in (password and e-mailed code), token
// refresh and sign-out, the profile, feedback, team boards with invitations, and the change feed
// with its event stream. It behaves like a small working service by default; a test can script
// the next answers of one route (any status and body, a delay, a dropped connection) and read
// back every request it received.
//
// Used by the C++ tests and, through tests/fakes/account_service/main.cpp, by end-to-end runs.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace caldrow::testing {

struct FakeRequest {
    std::string method;
    std::string path;  // below the base address: "/auth/login"
    std::string query;  // "since=0&limit=200", empty when none
    std::string authorization;  // the header as sent, empty when none
    std::string content_type;
    std::string body;
};

// One scripted answer: sent instead of the service's own for the next matching request.
struct FakeAnswer {
    int status = 200;
    std::string body;  // sent as it stands
    std::string content_type = "application/json";
    std::chrono::milliseconds delay{0};
    bool drop = false;  // send the headers, then close the connection mid-body
    std::vector<std::pair<std::string, std::string>> headers;  // sent besides the content type
};

class FakeAccountService {
public:
    // Listens on 127.0.0.1 (`port` 0: any free port) and serves from a thread of its own.
    explicit FakeAccountService(int port = 0);
    ~FakeAccountService();
    FakeAccountService(const FakeAccountService&) = delete;
    FakeAccountService& operator=(const FakeAccountService&) = delete;

    // "http://127.0.0.1:<port>/api/v1".
    std::string base() const;
    int port() const;

    // An account that signs in with `password`; `user` holds the ApiUser members besides "id"
    // and "email" (for example {"firstName": "Ada"}), as JSON object text.
    void add_user(const std::string& email, const std::string& password, const std::string& user_json = "{}");
    // The code every e-mailed sign-in code request "sends" (default "123456").
    void set_magic_code(const std::string& code);
    // Lifetime the service gives new access tokens, as "expiresIn" (absent when none).
    void set_expires_in(std::optional<std::int64_t> seconds);
    // Makes every access token issued so far invalid (the next authorised call gets 401).
    void expire_access_tokens();
    // Makes every refresh token issued so far invalid.
    void revoke_refresh_tokens();

    // Queues `answer` for the next request to `method` `path` (FIFO per route).
    void script(const std::string& method, const std::string& path, FakeAnswer answer);
    // Delays every request to `method` `path` (0 ends it).
    void set_delay(const std::string& method, const std::string& path, std::chrono::milliseconds delay);

    std::vector<FakeRequest> requests() const;
    std::vector<FakeRequest> requests_to(const std::string& method, const std::string& path) const;
    void clear_requests();

    // Publishes a change from another machine on the event stream (and in the feed).
    void announce_change(const std::string& origin_device);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace caldrow::testing
