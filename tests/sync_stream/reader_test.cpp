/*
 * Runs stream_reader_task on its own thread against a local fake service and checks the messages
 * it sends back through a channel. A test opens a Connection, then takes messages with next() in
 * the order the reader sent them. Leaving the test's scope cancels the reader and joins its
 * thread, so no reader outlives the test that started it.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "support/http.h"
#include "fakes/account_service.h"
#include "support/auth_fixture.h"
#include "sync_stream/channel.h"
#include "sync_stream/reader.h"

namespace caldrow::testing {
namespace {

using K = StreamMsg::Kind;

class StreamReaderTest : public AuthTest {
protected:
    // Runs the reader for one connection; answers its messages in order as they come.
    struct Connection {
        StreamChannel channel;
        std::atomic<bool> cancelled{false};
        std::thread thread;

        // Waits up to ten seconds. A timeout is recorded as a failure but still returns a default
        // message, so the checks after it run against that.
        StreamMsg next() {
            StreamMsg msg;
            EXPECT_EQ(channel.receive(std::chrono::steady_clock::now() + std::chrono::seconds(10), msg),
                      StreamChannel::Wait::message);
            return msg;
        }
        // The flag must be set before the join, as it is what asks the reader to end. A
        // std::thread destroyed while still joinable would terminate the process.
        ~Connection() {
            cancelled = true;
            if (thread.joinable()) thread.join();
        }
    };

    void open(Connection& c, const std::string& token) { open(c, service.base() + "/sync/changes/stream", token); }

    void open(Connection& c, const std::string& url, const std::string& token) {
        // The token and address are copied because open() returns while the thread still runs. The
        // connection is captured by reference, so it must stay in place until its destructor has
        // joined.
        c.thread = std::thread([&, token, url] {
            stream_reader_task(
                [&](StreamMsg msg) {
                    c.channel.send(std::move(msg));
                    return true;
                },
                url, token, client, 3, c.cancelled);
        });
    }

    HttpClient client;
};

TEST_F(StreamReaderTest, ReadsTheFakesEventsAndEndsWhenCancelled) {
    ASSERT_TRUE(sign_in().ok);
    Connection c;
    open(c, auth->access_token);
    StreamMsg first = c.next();
    EXPECT_EQ(first.kind, K::Connected);
    EXPECT_EQ(first.generation, 3u);
    // Announced only once Connected has arrived, so the stream is already open when the change
    // happens.
    service.announce_change("other-device");
    StreamMsg change = c.next();
    EXPECT_EQ(change.kind, K::Change);
    EXPECT_EQ(change.origin, "other-device");
    EXPECT_EQ(change.cursor, 1);
}

TEST_F(StreamReaderTest, ARefusedTokenIsReportedAsUnauthorized) {
    Connection c;
    open(c, "not-a-token");
    EXPECT_EQ(c.next().kind, K::Unauthorized);
}

TEST_F(StreamReaderTest, ANonStreamAnswerFailsTheConnection) {
    ASSERT_TRUE(sign_in().ok);
    Connection c;
    // This address answers with success but not with an event stream, so the status alone, "HTTP
    // 200", becomes the failure text.
    open(c, service.base() + "/sync/changes?since=0&limit=200", auth->access_token);
    StreamMsg msg = c.next();
    EXPECT_EQ(msg.kind, K::ConnectFailed);
    EXPECT_EQ(msg.text, "HTTP 200");

    Connection nobody;
    open(nobody, "http://127.0.0.1:1/api/v1/sync/changes/stream", "t");
    msg = nobody.next();
    EXPECT_EQ(msg.kind, K::ConnectFailed);
    EXPECT_EQ(msg.text, "Can't reach Caldrow — check your connection.");
}

}  // namespace
}  // namespace caldrow::testing
