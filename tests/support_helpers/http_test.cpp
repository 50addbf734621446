#include <gtest/gtest.h>

#include "fakes/http_recorder.h"
#include "support/http.h"

namespace caldrow {
namespace {

// A whole reply is held in memory, so one larger than its cap is refused, whether the server
// announces its length or sends it in chunks.
TEST(HttpClientSend, AReplyLargerThanItsCapIsRefused) {
    testing::HttpRecorder server;
    const std::string big(9 << 20, 'x');
    server.route("/announced", 200, big, true);
    server.route("/chunked", 200, big, false);
    server.route("/fits", 200, std::string(8 << 20, 'y'), false);
    const HttpClient client(std::chrono::seconds(30), HttpReach::web);
    for (const char* path : {"/announced", "/chunked"}) {
        HttpRequest request;
        request.url = server.base() + path;
        const auto reply = client.send(request);
        ASSERT_FALSE(reply) << path;
        EXPECT_EQ(reply.error().description, "the reply is larger than 8 MB") << path;
    }
    HttpRequest request;
    request.url = server.base() + "/fits";
    const auto reply = client.send(request);
    ASSERT_TRUE(reply) << reply.error().description;
    EXPECT_EQ(reply->body.size(), 8u << 20);
}

TEST(HttpRedirects, ARequestMadeOverHttpsIsNeverRedirectedToPlainHttp) {
    EXPECT_STREQ(redirect_protocols("https://feed.example/caldrow-dl/latest.json"), "https");
    EXPECT_STREQ(redirect_protocols("http://127.0.0.1:8080/caldrow-dl/latest.json"), "http,https");
}

}  // namespace
}  // namespace caldrow
