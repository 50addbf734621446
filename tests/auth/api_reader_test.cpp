// The reader of the account service's replies and the transport sentences, against the fake
// service over loopback.

#include <gtest/gtest.h>

#include "auth/api_reader.h"
#include "auth/auth_state.h"
#include "fakes/account_service.h"

namespace caldrow {
namespace {

using namespace std::chrono_literals;
using testing::FakeAccountService;

// Puts scripted replies from a fake account service through the real HTTP client and pins the
// exact sentence, code and status that comes out. The table tests pass rows to check, which
// scripts a reply, fetches it and hands it to the reader picked by a Reader value; read_with drops
// the value read, so one row shape serves three readers. The Transport tests use no rows and look
// at the send itself: a missing, late or dropped reply, refused addresses and redirects. Service
// and client belong to the fixture, so each table test starts with fresh ones.
struct Row {
    const char* name;
    int status;
    std::string body;
    const char* content_type;
    // Expected: "ok", or "401" (unauthorized) / "fail", with message and code.
    const char* outcome;
    // An empty optional in a failing row demands that the error carries no message at all, as the
    // empty and blank 401 rows do. Rows marked "ok" never reach this comparison.
    std::optional<std::string> message;
    // Defaulted so that a row can stop after the message; a failing row that does so asserts that
    // the error has no code.
    std::optional<std::string> code = std::nullopt;
};

enum class Reader { session, json, ack };

// Brings three result types down to one: an error passes through unchanged and a value is thrown
// away, so a test that cares about the value has to call its reader directly.
ApiResult<void> read_with(Reader reader, const HttpResponse& reply) {
    switch (reader) {
        case Reader::session: {
            auto r = read_api_response<SessionData>(reply);
            if (!r) return std::unexpected(r.error());
            return {};
        }
        case Reader::json: {
            auto r = read_api_json(reply);
            if (!r) return std::unexpected(r.error());
            return {};
        }
        case Reader::ack: return read_api_ack(reply);
    }
    // Every case above returns, so this is reached only by a value outside the enum.
    return {};
}

class ReaderTest : public ::testing::Test {
protected:
    FakeAccountService service;
    HttpClient http{2s};

    // Queues one reply for POST /probe and sends one request to take it, so scripts and requests
    // stay paired from row to row.
    HttpResponse answer(int status, const std::string& body, const char* type = "application/json") {
        service.script("POST", "/probe", {status, body, type});
        auto reply = http.send(json_request("POST", service.base() + "/probe", "{}"));
        // ASSERT needs a void function, so a failed send is only recorded here and a default
        // response goes back instead of reading an empty expected.
        EXPECT_TRUE(reply.has_value());
        return reply.value_or(HttpResponse{});
    }

    void check(Reader reader, const std::vector<Row>& rows) {
        for (const auto& row : rows) {
            SCOPED_TRACE(row.name);
            auto result = read_with(reader, answer(row.status, row.body, row.content_type));
            if (std::string(row.outcome) == "ok") {
                // The error is read only when there is one, since calling error() on a result that
                // holds a value is undefined.
                EXPECT_TRUE(result.has_value()) << (result ? "" : result.error().text());
                continue;
            }
            // Leaves check at the first row that wrongly succeeds, because the lines below read
            // the error; the rows after it are then not run.
            ASSERT_FALSE(result.has_value());
            // Compared both ways, so a "fail" row also proves that its error does not count as
            // unauthorized.
            EXPECT_EQ(result.error().is_unauthorized(), std::string(row.outcome) == "401");
            EXPECT_EQ(result.error().message, row.message);
            EXPECT_EQ(result.error().error_code, row.code);
            // The HTTP status is kept even when it was a good one: the 200 whose envelope says
            // failure must give an error with status 200.
            EXPECT_EQ(result.error().status, row.status);
        }
    }
};

const std::string kSession = R"({"accessToken":"a","refreshToken":"r"})";

// A boolean success outranks the HTTP status, so a 401 with true is read and a 200 with false
// fails; the string "yes" is no verdict and the 500 decides. Details in data beat the message: the
// 400 row gives the email text, then the strings in errors without the 3, then the field errors by
// key, a before b although b is sent first.
TEST_F(ReaderTest, SessionReaderSentences) {
    // With no details or message, the error code serves as the sentence too (LOCKED), and after
    // that "request failed". A body that is not JSON gets a sentence by status, one for 502 and
    // another for 404. A 401 with nothing to say keeps an empty message, which leaves room for a
    // command's own wording.
    check(Reader::session, {
        {"401 whose envelope says success", 401, R"({"success":true,"data":)" + kSession + "}", "application/json", "ok", {}},
        {"200 whose envelope says failure", 200, R"({"success":false,"message":"  Nope  "})", "application/json", "fail", "Nope"},
        {"success of the wrong type, 500", 500, R"({"success":"yes","message":"broken"})", "application/json", "fail", "broken"},
        {"record in the whole body", 200, kSession, "application/json", "ok", {}},
        {"empty 204", 204, "", "application/json", "fail",
         "unexpected empty response: invalid type: null, expected struct SessionData"},
        {"data of the wrong shape", 200, R"({"success":true,"data":{"accessToken":5}})", "application/json", "fail",
         "unexpected response shape: invalid type: integer `5`, expected a string"},
        {"details of a 400", 400,
         R"({"message":"not this","data":{"fieldErrors":{"b":"B bad","a":"A bad"},"errors":["one",3,"two"],"email":"Email taken"}})",
         "application/json", "fail", "Email taken, one, two, A bad, B bad"},
        {"only an error code", 403, R"({"errorCode":"LOCKED"})", "application/json", "fail", "LOCKED", "LOCKED"},
        {"empty object", 400, "{}", "application/json", "fail", "request failed"},
        {"not an object", 400, "[1]", "application/json", "fail", "request failed"},
        {"502 with HTML", 502, "<html>Bad gateway</html>", "text/html", "fail",
         "Caldrow is having trouble right now — try again in a moment."},
        {"404 with HTML", 404, "<html>Not here</html>", "text/html", "fail", "Unexpected response from Caldrow (HTTP 404)."},
        {"500 with a JSON message", 500, R"({"message":"Database down","errorCode":"DB"})", "application/json", "fail",
         "Database down", "DB"},
        {"401 empty", 401, "", "text/plain", "401", std::nullopt},
        {"401 blank message", 401, R"({"message":"   "})", "application/json", "401", std::nullopt},
        {"401 with message", 401, R"({"message":" Token revoked "})", "application/json", "401", "Token revoked"},
    });
}

TEST_F(ReaderTest, RawJsonReaderTakesNullWhereTheRecordReaderCannot) {
    auto empty = read_api_json(answer(204, ""));
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->is_null());
    // Only the data member is returned. A record in the whole body, which the session reader
    // accepts, comes out as null here.
    auto no_data = read_api_json(answer(200, R"({"accessToken":"a"})"));
    ASSERT_TRUE(no_data.has_value());
    EXPECT_TRUE(no_data->is_null());
    auto string_success = read_api_json(answer(200, R"({"success":"yes"})"));
    ASSERT_TRUE(string_success.has_value());
    EXPECT_TRUE(string_success->is_null());
}

TEST_F(ReaderTest, RepliesNestedPastTheDepthLimitReadAsNotJson) {
    // The brackets balance, so the text is well-formed JSON and only its depth can be the reason
    // for turning it away.
    const std::string deep = std::string(1'000'000, '[') + std::string(1'000'000, ']');
    const std::string deep_data = R"({"success":true,"data":)" + deep + "}";
    // Read as JSON, any of these would exhaust the stack the moment the data is copied.
    auto data = read_api_json(answer(200, deep_data));
    ASSERT_TRUE(data.has_value());
    EXPECT_TRUE(data->is_null());
    // The same refusal seen through the session reader: the 200 has no data left to fill the
    // record, and the 500 gets the sentence of a body that is not JSON.
    check(Reader::session, {
        {"deep 200", 200, deep_data, "application/json", "fail",
         "unexpected empty response: invalid type: null, expected struct SessionData"},
        {"deep 500", 500, deep, "application/json", "fail",
         "Caldrow is having trouble right now — try again in a moment."},
    });
    // Nesting that any real reply has is read as before.
    auto nested = read_api_json(answer(200, R"({"data":[[[[{"a":[1]}]]]]})"));
    ASSERT_TRUE(nested.has_value());
    // Four indexes go through the four outer arrays to the object, then "a" and 0 reach the 1.
    EXPECT_EQ((*nested)[0][0][0][0]["a"][0], 1);
}

TEST_F(ReaderTest, AckReaderJudgesByStatusAlone) {
    // The envelope's success is ignored in both directions, yet the body of a failed reply is
    // still searched for a message, as "Bad email" shows.
    check(Reader::ack, {
        {"2xx whose envelope says failure", 200, R"({"success":false,"message":"no"})", "application/json", "ok", {}},
        {"empty 204", 204, "", "application/json", "ok", {}},
        {"non-2xx whose envelope says success", 400, R"({"success":true,"message":"Bad email"})", "application/json",
         "fail", "Bad email"},
        {"401 with message", 401, R"({"message":"Locked out"})", "application/json", "401", "Locked out"},
        {"503 with HTML", 503, "<html/>", "text/html", "fail",
         "Caldrow is having trouble right now — try again in a moment."},
    });
}

TEST(Transport, UnreachableSlowAndBrokenRepliesHaveTheirSentences) {
    FakeAccountService service;
    // Must stay well below the 1s delay set further down, or the slow reply would arrive in time
    // and count as an answer.
    HttpClient http{300ms};
    // ASSERT in here returns from the lambda only, so the test goes on to its next case after a
    // failure. Status 0 stands for no HTTP reply at all.
    auto offline = [](const std::expected<HttpResponse, TransportError>& sent) {
        ASSERT_FALSE(sent.has_value());
        const ApiError error = describe_request_error(sent.error());
        EXPECT_EQ(error.text(), kOfflineSentence);
        EXPECT_EQ(error.error_code, "OFFLINE");
        EXPECT_EQ(error.status, 0);
    };
    // Nothing listens on the port of a service that has gone.
    std::string gone;
    {
        // The inner block ends this service before the request is made; only the copied address
        // outlives it.
        FakeAccountService brief;
        gone = brief.base();
    }
    offline(http.send(json_request("POST", gone + "/auth/refresh", "{}")));

    service.set_delay("POST", "/auth/refresh", 1s);
    offline(http.send(json_request("POST", service.base() + "/auth/refresh", "{}")));

    // Here the service is reached and then hangs up, so the error is not the offline one: it has
    // no code, and its sentence carries a reason in parentheses, of which only the start is
    // compared.
    service.script("POST", "/auth/login", {.status = 200, .drop = true});
    auto dropped = http.send(json_request("POST", service.base() + "/auth/login", "{}"));
    ASSERT_FALSE(dropped.has_value());
    const ApiError error = describe_request_error(dropped.error());
    EXPECT_TRUE(error.text().starts_with("Couldn't reach Caldrow (")) << error.text();
    EXPECT_EQ(error.error_code, std::nullopt);
}

TEST(Transport, PlainHttpOnlyToThisMachineAndNoRedirects) {
    // An empty result means the address is allowed: https to another host passes, http passes for
    // loopback, and ftp is refused even there.
    EXPECT_EQ(refuse_url("https://accounts.example.com/api/v1"), std::nullopt);
    EXPECT_EQ(refuse_url("http://127.0.0.1:9/api/v1"), std::nullopt);
    EXPECT_NE(refuse_url("http://accounts.example.com/api/v1"), std::nullopt);
    EXPECT_NE(refuse_url("ftp://127.0.0.1/x"), std::nullopt);

    FakeAccountService service;
    // The redirect points back at the same service, so a client that followed it would show up in
    // the request log for /auth/magic.
    service.script("POST", "/auth/login",
                   {.status = 307, .body = "{}", .headers = {{"Location", service.base() + "/auth/magic"}}});
    HttpClient http{2s};
    auto reply = http.send(json_request("POST", service.base() + "/auth/login", "{}"));
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->status, 307);
    EXPECT_TRUE(service.requests_to("POST", "/auth/magic").empty());
    auto sent = http.send(json_request("POST", "http://accounts.example.com/api/v1/auth/login", "{}"));
    ASSERT_FALSE(sent.has_value());
    // An address the client refuses is a different failure from an unreachable service and must
    // not be reported as one.
    EXPECT_FALSE(sent.error().unreachable);
}

}  // namespace
}  // namespace caldrow
