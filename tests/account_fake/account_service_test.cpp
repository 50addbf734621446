// The fake account service's team boards and change feed, which the board and sync tests
// build on: pages of the feed, its event stream, invitations between two accounts.

#include <gtest/gtest.h>

#include <thread>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "fakes/account_service.h"

namespace caldrow::testing {
namespace {

using nlohmann::json;

// Gives each test a fresh fake service with two registered accounts, both already logged in over
// HTTP. Tests talk to it as a real client would, passing `ada` or `grace` as the bearer token to
// choose who is asking.
class FakeServiceTest : public ::testing::Test {
protected:
    FakeServiceTest() : client("127.0.0.1", service.port()) {
        service.add_user("ada@example.com", "secret12");
        service.add_user("grace@example.com", "secret12");
        ada = token("ada@example.com");
        grace = token("grace@example.com");
    }

    // Works only for accounts registered with the password used in the constructor, since the same
    // one is sent for every email.
    std::string token(const std::string& email) {
        auto res = client.Post("/api/v1/auth/login", json{{"email", email}, {"password", "secret12"}}.dump(),
                               "application/json");
        return json::parse(res->body)["data"]["accessToken"];
    }

    // Sends one request and returns the parsed reply with the HTTP status added under "status", so
    // a test can check either from one value. The reply must be a JSON object for that key to be
    // set. The body is sent only for PATCH and POST, and a method other than GET, DELETE or PATCH
    // goes out as POST.
    json call(const std::string& method, const std::string& path, const std::string& bearer, const json& body = nullptr) {
        httplib::Headers headers{{"Authorization", "Bearer " + bearer}};
        const std::string url = "/api/v1" + path;
        httplib::Result res = method == "GET"      ? client.Get(url.c_str(), headers)
                              : method == "DELETE" ? client.Delete(url.c_str(), headers)
                              : method == "PATCH"  ? client.Patch(url.c_str(), headers, body.dump(), "application/json")
                                                   : client.Post(url.c_str(), headers, body.dump(), "application/json");
        EXPECT_TRUE(res);
        json out = json::parse(res->body);
        out["status"] = res->status;
        return out;
    }

    // The service must stay declared before the client: members are built in this order, and the
    // client needs the port of a service that already exists.
    FakeAccountService service;
    httplib::Client client;
    std::string ada, grace;
};

// Pushes two changes while a second connection listens to the event stream, then reads the same
// changes back page by page.
TEST_F(FakeServiceTest, FeedPagesAndTheEventStream) {
    std::string events;
    // The stream's Get blocks until the receiver ends it, so it needs its own thread and its own
    // client. `events` is read by the test only after the join, which is why it needs no lock.
    std::thread reader([&] {
        httplib::Client stream("127.0.0.1", service.port());
        // Ends the request when the stream stays silent for 3 seconds, so a missing event fails
        // the checks below and doesn't hang the join.
        stream.set_read_timeout(3, 0);
        stream.Get("/api/v1/sync/changes/stream", httplib::Headers{{"Authorization", "Bearer " + ada}},
                   [&](const char* data, size_t size) {
                       events.append(data, size);
                       // Returning false cancels the request. The search covers all text received
                       // so far, because the event's name can be split between two pieces.
                       return events.find("event: sync") == std::string::npos;
                   });
    });
    // Gives the reader time to connect, so that the push happens while it is listening.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const json push = call("POST", "/sync/changes", ada,
                           {{"deviceId", "dev-1"},
                            {"changes",
                             {{{"collection", "workspaces"}, {"recordId", "w1"}, {"deleted", false}, {"payload", "{}"},
                               {"clientUpdatedAt", "2025-03-01T09:30:05.123456"}},
                              {{"collection", "tasks"}, {"recordId", "w1:t1"}, {"deleted", true},
                               {"clientUpdatedAt", "2025-03-01T09:30:05.123456"}}}}});
    // Each applied change moves the cursor by one, so two changes on a new service end at 2.
    EXPECT_EQ(push["data"], (json{{"cursor", 2}, {"applied", 2}, {"conflicted", 0}}));
    reader.join();
    EXPECT_NE(events.find("event: connected"), std::string::npos);
    // The reader stops at the piece that completes the event's name, so this line must have
    // arrived by then. The cursor is 1, that of the first change, and not the 2 the push answered.
    EXPECT_NE(events.find(R"(data: {"cursor":1,"originDevice":"dev-1"})"), std::string::npos);

    // The paged reads below go through the client directly and pass no headers, so Ada's token
    // becomes the default.
    client.set_default_headers({{"Authorization", "Bearer " + ada}});
    // With two changes stored, a limit of 1 returns the first and reports more; continuing from
    // cursor 1 returns the deletion, whose payload is null.
    auto page = client.Get("/api/v1/sync/changes?since=0&limit=1");
    const json first = json::parse(page->body)["data"];
    EXPECT_EQ(first["cursor"], 1);
    EXPECT_EQ(first["hasMore"], true);
    EXPECT_EQ(first["changes"][0]["recordId"], "w1");
    const json second = json::parse(client.Get("/api/v1/sync/changes?since=1&limit=200")->body)["data"];
    EXPECT_EQ(second["hasMore"], false);
    EXPECT_EQ(second["changes"][0]["deleted"], true);
    EXPECT_TRUE(second["changes"][0]["payload"].is_null());
    // Index 1 is the second recorded GET of this path: the stream request, though sent earlier,
    // isn't counted under it. The query is expected exactly as it was sent.
    EXPECT_EQ(service.requests_to("GET", "/sync/changes")[1].query, "since=1&limit=200");
}

// Follows one board task from before to after an invitation: hidden from Grace at first, readable
// once she joins, while Ada's own workspace record stays hidden from her.
TEST_F(FakeServiceTest, EachAccountReadsItsOwnRecordsAndTheTasksOfItsBoards) {
    const std::string board = call("POST", "/boards", ada, {{"name", "Launch"}})["data"]["id"];
    auto change = [](const std::string& collection, const std::string& id) {
        return json{{"collection", collection}, {"recordId", id}, {"deleted", false}, {"payload", "{}"},
                    {"clientUpdatedAt", "2025-03-01T09:30:05.123456"}};
    };
    // A board task's record id starts with the board's id and a colon, which ties the task to that
    // board.
    EXPECT_EQ(call("POST", "/sync/changes", ada, {{"deviceId", "a"}, {"changes", {change("workspaces", "w1"), change("boardTasks", board + ":t1")}}})["status"], 200);
    // Grace isn't on the board: she can't write its tasks, and reads none of Ada's records.
    EXPECT_EQ(call("POST", "/sync/changes", grace, {{"deviceId", "g"}, {"changes", {change("boardTasks", board + ":t2")}}})["status"], 403);
    const json before = call("GET", "/sync/changes?since=0&limit=200", grace)["data"];
    EXPECT_TRUE(before["changes"].empty());
    EXPECT_EQ(before["cursor"], 2);  // moved past what she may not see

    const json invite = call("POST", "/boards/" + board + "/invites", ada, {{"email", "grace@example.com"}})["data"];
    call("POST", "/boards/invites/" + invite["id"].get<std::string>() + "/accept", grace, json::object());
    // Grace reads from 0 again, not from the cursor 2 she was given, and now gets the task pushed
    // before she joined.
    const json after = call("GET", "/sync/changes?since=0&limit=200", grace)["data"];
    ASSERT_EQ(after["changes"].size(), 1u);
    EXPECT_EQ(after["changes"][0]["recordId"], board + ":t1");
    // Still two changes for Ada, which shows that Grace's refused push stored nothing.
    EXPECT_EQ(call("GET", "/sync/changes?since=0&limit=200", ada)["data"]["changes"].size(), 2u);
}

// Takes a board through its whole membership cycle: created, closed to Grace, joined by
// invitation, renamed by its owner, and closed to Grace again after her removal.
TEST_F(FakeServiceTest, BoardsAndInvitations) {
    const json board = call("POST", "/boards", ada, {{"name", "Launch"}})["data"];
    EXPECT_EQ(board["role"], "owner");
    const std::string id = board["id"];
    EXPECT_EQ(call("GET", "/boards/" + id, grace)["status"], 403);
    const json invite = call("POST", "/boards/" + id + "/invites", ada, {{"email", "grace@example.com"}})["data"];
    const json mine = call("GET", "/boards/invites", grace)["data"];
    ASSERT_EQ(mine.size(), 1u);
    EXPECT_EQ(mine[0]["boardName"], "Launch");
    const json joined = call("POST", "/boards/invites/" + invite["id"].get<std::string>() + "/accept", grace, json::object())["data"];
    EXPECT_EQ(joined["role"], "member");
    EXPECT_EQ(joined["members"].size(), 2u);
    EXPECT_EQ(call("PATCH", "/boards/" + id, ada, {{"name", "Liftoff"}})["data"]["name"], "Liftoff");
    // Members are removed by numeric id. The owner is expected first and Grace second, and the 403
    // for her below confirms that the right member was removed.
    const std::int64_t member = joined["members"][1]["id"];
    EXPECT_EQ(call("DELETE", "/boards/" + id + "/members/" + std::to_string(member), ada)["status"], 200);
    EXPECT_EQ(call("GET", "/boards/" + id, grace)["status"], 403);
    // An unknown token gives 401, unlike the 403 for a known account that isn't a member.
    EXPECT_EQ(call("GET", "/boards/" + id, "bogus")["status"], 401);
}

}  // namespace
}  // namespace caldrow::testing
