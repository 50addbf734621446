// A chat whose agent works on a turn outlives a page whose web process died: a crash is not the
// user's Reload, and the page loaded in its place adopts the chat as it runs, sent what it missed.
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "chat_fixture.h"
#include "claude_chat/chat_state.h"

namespace caldrow {
namespace {

using namespace std::chrono_literals;
using PageGoneChatTest = ChatFixture;

constexpr int kReplyChars = 4000;

// The lines of one chat's events under `token`, in order.
std::vector<Json> lines_under(const std::vector<Json>& events, const std::string& token) {
    std::vector<Json> out;
    for (const auto& e : events) {
        if (e["token"] == token) out.push_back(Json::parse(e["line"].get<std::string>()));
    }
    return out;
}

// The text the stream events among `lines` carry.
std::string streamed_text(const std::vector<Json>& lines) {
    std::string text;
    for (const auto& line : lines) {
        if (line["type"] == "stream_event" && line["event"]["type"] == "content_block_delta") text += line["event"]["delta"]["text"];
    }
    return text;
}

TEST_F(PageGoneChatTest, AChatMidTurnIsHeldForTheNextPageWhichAdoptsItAndGetsWhatItMissedOnce) {
    const auto gate = work.path() / "gate";
    setenv("FAKE_AGENT_LONG_REPLY", std::to_string(kReplyChars).c_str(), 1);
    setenv("FAKE_AGENT_DELTA_CHARS", "10", 1);
    setenv("FAKE_AGENT_REPLY_GATE", gate.c_str(), 1);
    ASSERT_TRUE(start("c1").ok);
    ASSERT_TRUE(say("c1", "write a lot").ok);
    // Halfway through its reply, the agent waits: the page's process dies now.
    ASSERT_TRUE(wait_line("c1", "\"message_start\""));
    auto& chats = h.state.get<ChatState>();
    for (int i = 0; i < 400 && streamed_text(lines_under(payloads("chat-event", "c1"), "tok-c1")).size() < kReplyChars / 2; ++i) {
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_EQ(streamed_text(lines_under(payloads("chat-event", "c1"), "tok-c1")).size(), static_cast<std::size_t>(kReplyChars / 2));
    ASSERT_EQ(chats.hold_for_next_page(), 1u);
    // A page loaded at once adopts it still at work, and has missed nothing yet; then its web
    // process dies too.
    const std::size_t before = h.events.events().size();
    auto early = h.call("chat_start", start_args("c1", {{"token", "tok-early"}, {"adopt", true}}));
    ASSERT_TRUE(early.ok) << early.error();
    EXPECT_EQ(early.value, (Json{{"resumed", true}, {"working", true}}));
    EXPECT_EQ(h.events.events().size(), before);
    ASSERT_EQ(chats.hold_for_next_page(), 1u);

    // The agent goes on and ends its turn while no page shows the chat: nothing goes out.
    std::ofstream(gate).put('\n');
    const auto transcript_done = [&] {
        for (int i = 0; i < 500; ++i) {
            for (const auto& e : std::filesystem::recursive_directory_iterator(home.path())) {
                if (e.path().extension() != ".jsonl") continue;
                std::ifstream in(e.path());
                std::string all((std::istreambuf_iterator<char>(in)), {});
                if (all.find("tool_result") != std::string::npos) return true;
            }
            std::this_thread::sleep_for(10ms);
        }
        return false;
    };
    ASSERT_TRUE(transcript_done());
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(h.events.events().size(), before);

    // The user's Reload is not a crash: a chat not held is not adopted, and the page is told so.
    // Here the next page adopts it; a start of another workspace's chat of that id would not.
    EXPECT_EQ(start("c1", {{"token", "tok-next"}, {"adopt", true}, {"workspaceId", "w-other"}}).error(), "chat already running: c1");
    // A start that doesn't ask to adopt (an agent whose page side keeps state of its own) finds it running.
    EXPECT_EQ(start("c1", {{"token", "tok-next"}}).error(), "chat already running: c1");
    auto adopted = h.call("chat_start", start_args("c1", {{"token", "tok-next"}, {"adopt", true}}));
    ASSERT_TRUE(adopted.ok) << adopted.error();
    // Its turn ended meanwhile: the result is among what the page missed.
    EXPECT_EQ(adopted.value, (Json{{"resumed", true}, {"working", false}}));
    ASSERT_TRUE(wait_line("c1", R"("type":"result")"));

    // What the gone page was sent, then what the next one was: the whole reply once, in order.
    const auto events = payloads("chat-event", "c1");
    const auto gone = lines_under(events, "tok-c1");
    const auto next = lines_under(events, "tok-next");
    EXPECT_EQ(gone.size() + next.size(), events.size());
    ASSERT_FALSE(next.empty());
    std::string assistant_text;
    for (const auto& line : next) {
        if (line["type"] == "assistant" && line["message"]["content"][0]["type"] == "text") assistant_text = line["message"]["content"][0]["text"];
    }
    ASSERT_EQ(assistant_text.size(), static_cast<std::size_t>(kReplyChars));
    EXPECT_EQ(streamed_text(gone) + streamed_text(next), assistant_text);
    EXPECT_EQ(next.back()["type"], "result");

    // The agent is the same one, and takes the next page's messages.
    unsetenv("FAKE_AGENT_LONG_REPLY");
    ASSERT_TRUE(say("c1", "and again").ok);
    ASSERT_TRUE(h.events.wait_for(
        [&](const auto& events) {
            int results = 0;
            for (const auto& e : events) {
                if (e.name != "chat-event") continue;
                const Json p = Json::parse(e.payload);
                results += p["token"] == "tok-next" && p["line"].template get<std::string>().find(R"("type":"result")") != std::string::npos;
            }
            return results == 2;
        },
        10s));
    // Adopted once: a later page's start finds it running, as after a Reload.
    EXPECT_EQ(h.call("chat_start", start_args("c1", {{"token", "tok-later"}, {"adopt", true}})).error(), "chat already running: c1");
}

// The requests of the agent's lines under `token`: ["can_use_tool", id] and so on.
std::vector<std::string> requests_under(const std::vector<Json>& events, const std::string& token) {
    std::vector<std::string> out;
    for (const auto& line : lines_under(events, token)) {
        if (line["type"] == "control_request") out.push_back(line["request"]["subtype"].get<std::string>() + " " + line["request_id"].get<std::string>());
    }
    return out;
}

TEST_F(PageGoneChatTest, AQuestionTheGonePageLeftUnansweredIsAskedAgainOfTheNextAndItsAnswerLetsTheAgentGoOn) {
    setenv("FAKE_AGENT_ASK_TOOL", "1", 1);
    ASSERT_TRUE(start("c1").ok);
    const auto answer = [&](const std::string& request) {
        const Json line = {{"type", "control_response"},
                           {"response", {{"subtype", "success"}, {"request_id", request}, {"response", {{"behavior", "allow"}, {"updatedInput", Json::object()}}}}}};
        return h.call("chat_send", {{"id", "c1"}, {"line", line.dump()}});
    };
    // A question answered before the crash is not asked again.
    ASSERT_TRUE(say("c1", "first").ok);
    ASSERT_TRUE(wait_line("c1", "\"can_use_tool\""));
    const auto first = requests_under(payloads("chat-event", "c1"), "tok-c1");
    ASSERT_EQ(first.size(), 1u);
    ASSERT_TRUE(answer(first[0].substr(first[0].find(' ') + 1)).ok);
    ASSERT_TRUE(wait_line("c1", R"("type":"result")"));
    // The next is on screen when the page's process dies.
    ASSERT_TRUE(say("c1", "second").ok);
    auto& chats = h.state.get<ChatState>();
    for (int i = 0; i < 1000 && requests_under(payloads("chat-event", "c1"), "tok-c1").size() < 2; ++i) std::this_thread::sleep_for(5ms);
    const auto asked = requests_under(payloads("chat-event", "c1"), "tok-c1");
    ASSERT_EQ(asked.size(), 2u);
    ASSERT_EQ(chats.hold_for_next_page(), 1u);
    auto adopted = h.call("chat_start", start_args("c1", {{"token", "tok-next"}, {"adopt", true}}));
    ASSERT_TRUE(adopted.ok) << adopted.error();
    EXPECT_EQ(adopted.value, (Json{{"resumed", true}, {"working", true}}));
    EXPECT_EQ(requests_under(payloads("chat-event", "c1"), "tok-next"), (std::vector<std::string>{asked[1]}));
    // The next page's answer is the one the agent waited for.
    ASSERT_TRUE(answer(asked[1].substr(asked[1].find(' ') + 1)).ok);
    ASSERT_TRUE(h.events.wait_for(
        [&](const auto& events) {
            for (const auto& e : events) {
                if (e.name != "chat-event") continue;
                const Json p = Json::parse(e.payload);
                if (p["token"] == "tok-next" && p["line"].template get<std::string>().find(R"("type":"result")") != std::string::npos) return true;
            }
            return false;
        },
        10s));
    // Answered, it isn't asked of a page after that one.
    ASSERT_EQ(chats.hold_for_next_page(), 1u);
    ASSERT_TRUE(h.call("chat_start", start_args("c1", {{"token", "tok-last"}, {"adopt", true}})).ok);
    EXPECT_EQ(requests_under(payloads("chat-event", "c1"), "tok-last"), std::vector<std::string>{});
}

TEST_F(PageGoneChatTest, AHeldChatWhoseAgentWaitsForTheGonePagesAcknowledgementsReadsOn) {
    constexpr int kLines = 12000;  // about 2 MiB: more than goes out unacknowledged
    setenv("FAKE_AGENT_MODE", "flood", 1);
    setenv("FAKE_AGENT_FLOOD_LINES", std::to_string(kLines).c_str(), 1);
    ASSERT_TRUE(start("c1").ok);
    auto& chats = h.state.get<ChatState>();
    for (int i = 0; i < 2000 && !chats.paused("c1"); ++i) std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(chats.paused("c1"));
    const std::size_t sent = payloads("chat-event", "c1").size();
    // The gone page never acknowledges what it was sent: held, the relay reads on for the next
    // page (which acknowledges only what it gets), else the flood would never get through.
    ASSERT_EQ(chats.hold_for_next_page(), 1u);
    ASSERT_TRUE(h.call("chat_start", start_args("c1", {{"token", "tok-next"}, {"adopt", true}})).ok);
    const auto after = payloads("chat-event", "c1");
    EXPECT_EQ(after.size() - lines_under(after, "tok-next").size(), sent);
    std::uint64_t acked = 0;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!wait_line("c1", "\"flood " + std::to_string(kLines - 1) + "\"", 0ms)) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the flood stopped";
        std::uint64_t now = 0;
        for (const auto& e : payloads("chat-event", "c1")) {
            if (e["token"] == "tok-next") now += e["line"].get<std::string>().size();
        }
        if (now > acked) {
            ASSERT_TRUE(h.call("chat_ack", {{"id", "c1"}, {"bytes", now - acked}}).ok);
        }
        acked = now;
        std::this_thread::sleep_for(2ms);
    }
    const auto events = payloads("chat-event", "c1");
    ASSERT_EQ(events.size(), static_cast<std::size_t>(kLines));
    for (int i = 0; i < kLines; ++i) {
        ASSERT_NE(events[i]["line"].get<std::string>().find("\"flood " + std::to_string(i) + "\""), std::string::npos) << i;
    }
}

TEST_F(PageGoneChatTest, AnAdaptersChatIsAdoptedWithItsJournalWhichHoldsWhatCameMeanwhile) {
    const Json options = {{"cwd", nullptr}, {"resume", nullptr}};
    ASSERT_TRUE(start("c1", {{"agent", "codex"}, {"adapterOptions", options.dump()}}).ok);
    const std::string initialize = R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{}})";
    const std::string page_says = R"({"type":"control_request","request_id":"r1","request":{"subtype":"initialize"}})";
    EXPECT_EQ(h.call("chat_adapter_input", {{"id", "c1"}, {"after", 1}, {"line", page_says}}).error(), "more lines read than the agent of c1 printed: 1");
    EXPECT_EQ(h.call("chat_adapter_input", {{"id", "c9"}, {"after", 0}, {"line", page_says}}).error(), "no chat: c9");
    ASSERT_TRUE(h.call("chat_adapter_input", {{"id", "c1"}, {"after", 0}, {"line", page_says}}).ok);
    ASSERT_TRUE(h.call("chat_send", {{"id", "c1"}, {"line", initialize}}).ok);
    ASSERT_TRUE(wait_line("c1", "\"userAgent\""));
    const auto seen = payloads("chat-event", "c1");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0]["seq"], 0);

    // What the agent says while no page shows the chat waits in the journal, not in events.
    auto& chats = h.state.get<ChatState>();
    ASSERT_EQ(chats.hold_for_next_page(), 1u);
    ASSERT_TRUE(h.call("chat_send", {{"id", "c1"}, {"line", R"({"jsonrpc":"2.0","id":2,"method":"thread/start","params":{}})"}}).ok);
    // Nothing tells that a held line came; the fake answers within milliseconds.
    std::this_thread::sleep_for(500ms);
    auto adopted = h.call("chat_start", start_args("c1", {{"agent", "codex"}, {"token", "tok-next"}, {"adopt", true}}));
    ASSERT_TRUE(adopted.ok) << adopted.error();
    const Json& journal = adopted.value["journal"];
    EXPECT_EQ(journal["options"], options.dump());
    EXPECT_EQ(journal["inputs"], (Json::array({{{"after", 0}, {"line", page_says}}})));
    EXPECT_EQ(journal["written"], 2);
    EXPECT_EQ(journal["unseenFrom"], 1);
    ASSERT_EQ(journal["lines"].size(), 2u);
    EXPECT_EQ(journal["lines"][0], seen[0]["line"]);
    EXPECT_NE(journal["lines"][1].get<std::string>().find("\"thread\""), std::string::npos);
    EXPECT_TRUE(lines_under(payloads("chat-event", "c1"), "tok-next").empty());

    // The adopting page's lines go on from there, numbered on.
    ASSERT_TRUE(h.call("chat_send", {{"id", "c1"}, {"line", R"({"jsonrpc":"2.0","id":3,"method":"model/list","params":{}})"}}).ok);
    ASSERT_TRUE(wait_line("c1", "\"data\""));
    const auto after = payloads("chat-event", "c1");
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after[1]["token"], "tok-next");
    EXPECT_EQ(after[1]["seq"], 2);
}

}  // namespace
}  // namespace caldrow
