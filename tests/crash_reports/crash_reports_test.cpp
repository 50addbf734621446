/*
 * Exercises the crash report client against an HTTP endpoint inside the process, and the text
 * scrubbing by itself. Each client test starts the client with a choice and an address, feeds it
 * events or envelopes, closes it, and only then reads what the endpoint received. The client is
 * driven by free functions and so outlives a test; the fixture therefore resets it after each one.
 * The settings commands are called through the harness against a temporary home folder.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "crash_reports/client.h"
#include "crash_reports/scrub.h"
#include "fakes/http_recorder.h"
#include "support/harness.h"
#include "support/temp_home.h"

namespace caldrow::testing {
namespace {

namespace fs = std::filesystem;

// The events of every envelope the fake endpoint received.
std::vector<Json> received_events(const HttpRecorder& endpoint) {
    // An envelope is read as a header line followed by pairs of lines, item header and payload.
    // The payload of another item type is still consumed, or the pairs would slip by one line. The
    // item is const, so its "type" member must exist.
    std::vector<Json> events;
    for (const auto& request : endpoint.requests()) {
        std::istringstream lines(request.body);
        std::string line;
        std::getline(lines, line);  // envelope header
        while (std::getline(lines, line)) {
            const Json item = Json::parse(line);
            std::string payload;
            std::getline(lines, payload);
            if (item["type"] == "event") events.push_back(Json::parse(payload));
        }
    }
    return events;
}

class CrashReportsTest : public ::testing::Test {
protected:
    // Declared first, so the temporary home is in place before the harness is built and outlasts
    // it.
    TempHome home;
    Harness harness{false};
    HttpRecorder endpoint;

    std::string dsn() const { return "http://0123456789abcdef0123456789abcdef@" + endpoint.base().substr(7) + "/42"; }
    // Runs before the members are destroyed, so the client doesn't keep the address of an endpoint
    // that is gone.
    void TearDown() override { start_crash_report_client(false, ""); }
};

TEST_F(CrashReportsTest, SettingTheChoiceWritesOrRemovesTheMarker) {
    start_crash_report_client(false, dsn());
    const fs::path marker = home.data_dir() / "crash-reports";
    auto on = harness.call("crash_reports_set", {{"on", true}});
    ASSERT_TRUE(on.ok) << on.error();
    // "on" is the saved choice and "active" is what the client was started with, so saving leaves
    // "active" false.
    EXPECT_EQ(on.value, Json({{"on", true}, {"available", true}, {"active", false}}));
    std::ifstream in(marker);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "Send crash reports: yes\n");

    EXPECT_EQ(harness.call("crash_reports_set", {{"on", false}}).value["on"], false);
    EXPECT_FALSE(fs::exists(marker));
    // Switching off twice is no error.
    EXPECT_TRUE(harness.call("crash_reports_set", {{"on", false}}).ok);

    // A folder of that name counts as on, and cannot be switched off.
    fs::create_directories(marker);
    EXPECT_EQ(harness.call("crash_reports_get").value["on"], true);
    // Only the start of the message is compared; rfind with position 0 is a prefix test.
    EXPECT_EQ(harness.call("crash_reports_set", {{"on", false}}).error().rfind("Couldn't save the setting: ", 0), 0u);
}

TEST_F(CrashReportsTest, ABuildWithoutAnAddressIsNotAvailableAndSendsNothing) {
    start_crash_report_client(true, "");
    // "active" repeats the flag given at the start, even where the missing address makes
    // "available" false.
    EXPECT_EQ(harness.call("crash_reports_get").value, Json({{"on", false}, {"available", false}, {"active", true}}));
    forward_crash_envelope("{}\n{\"type\":\"event\"}\n{\"message\":\"x\"}\n");
    close_crash_report_client();
    EXPECT_TRUE(endpoint.requests().empty());
}

TEST_F(CrashReportsTest, AnInactiveClientSendsNothing) {
    start_crash_report_client(false, dsn());
    capture_crash_event(Json{{"message", "boom"}});
    close_crash_report_client();
    // Read after the close, so an event sent during shutdown would be noticed too.
    EXPECT_TRUE(endpoint.requests().empty());
}

TEST_F(CrashReportsTest, SendsScrubbedEventsAndAtMostTwentyPerRun) {
    start_crash_report_client(true, dsn());
    // The breadcrumb is not sent by itself; it is expected, scrubbed, inside the first event
    // below.
    ASSERT_TRUE(forward_crash_breadcrumb(Json{{"message", "opened /home/alice/x"}, {"data", {{"to", "bob@example.com"}}}}));
    // The extra braces around the exception and the frame make arrays of one object, which the [0]
    // look-ups below rely on.
    const Json event = {
        {"message", "failed in /Users/alice/code: mail me at alice@example.com"},
        {"server_name", "alices-laptop"},
        {"user", {{"email", "alice@example.com"}}},
        {"exception", {{"values", {{{"type", "Error"}, {"value", "no file /home/alice/secret.txt"},
                                    {"stacktrace", {{"frames", {{{"filename", "/home/alice/app.js"}, {"function", "run"}}}}}}}}}}},
        {"request", {{"url", "caldrow://localhost/"}, {"method", "GET"}, {"data", "terminal text"},
                     {"query_string", "q=1"}, {"cookies", "c"}, {"headers", {{"Authorization", "Bearer x"}}}}},
        {"extra", {{"path", "/home/alice/notes \"quoted\""}}},
    };
    // dump() escapes line breaks inside strings, so the payload stays on the one line that
    // received_events reads.
    const std::string envelope = "{}\n{\"type\":\"event\"}\n" + event.dump() + "\n";
    // One more than the limit; the call answers true for the dropped envelope as well.
    for (int i = 0; i < 21; ++i) ASSERT_TRUE(forward_crash_envelope(envelope));
    close_crash_report_client();

    auto events = received_events(endpoint);
    ASSERT_EQ(events.size(), 20u);  // the 21st is dropped
    const Json& sent = events[0];
    EXPECT_EQ(sent["message"], "failed in ~/code: mail me at [email]");
    EXPECT_FALSE(sent.contains("server_name"));
    EXPECT_FALSE(sent.contains("user"));
    const Json& exception = sent["exception"]["values"][0];
    EXPECT_EQ(exception["value"], "no file ~/secret.txt");
    EXPECT_EQ(exception["stacktrace"]["frames"][0]["filename"], "~/app.js");
    EXPECT_EQ(exception["stacktrace"]["frames"][0]["function"], "run");
    // Comparing the whole object proves that body, query string and cookies are gone, while the
    // headers stay as an empty object.
    EXPECT_EQ(sent["request"], Json({{"url", "caldrow://localhost/"}, {"method", "GET"}, {"headers", Json::object()}}));
    EXPECT_EQ(sent["extra"]["path"], "~/notes \"quoted\"");
    EXPECT_EQ(sent["release"], std::string("caldrow@") + CALDROW_VERSION);
    EXPECT_EQ(sent["breadcrumbs"]["values"][0], Json({{"message", "opened ~/x"}, {"data", {{"to", "[email]"}}}}));

    const auto first = endpoint.requests()[0];
    // The 42 is the path of the address built by dsn(), and the key below is its user part.
    EXPECT_EQ(first.path, "/api/42/envelope/");
    EXPECT_NE(first.headers.at("x-sentry-auth").find("sentry_key=0123456789abcdef0123456789abcdef"), std::string::npos);

    // A new run counts from 0 again.
    start_crash_report_client(true, dsn());
    capture_crash_event(Json{{"message", "again"}});
    close_crash_report_client();
    // The endpoint still holds the first 20, so 20 + 1 = 21; a count carried over would leave it
    // at 20.
    EXPECT_EQ(received_events(endpoint).size(), 21u);
}

TEST(ScrubText, ReplacesHomeFoldersBeforeAddresses) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"/Users/Shared/x and /home/bob/y", "~/x and ~/y"},
        {"/Users/a.b@example.com/file", "~/file"},  // the folder name is swallowed first
        {"'/Users/al ice' /Users/al:x /Users/al'x", "'~ ice' ~:x ~'x"},
        {"write to ann+tag@mail.example.org now", "write to [email] now"},
        {"no@tld", "no@tld"},
    };
    // A folder name ends at a slash, space, colon or quote, so "/Users/al:x" gives "~:x". An
    // address needs a dot after the @, which is why "no@tld" stays.
    for (const auto& c : cases) EXPECT_EQ(scrub_text(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace caldrow::testing
