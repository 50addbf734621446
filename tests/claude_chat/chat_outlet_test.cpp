// Which of the agent's questions a page that adopts a chat is asked again.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "claude_chat/adapter_journal.h"
#include "claude_chat/chat_outlet.h"
#include "fakes/recording_emitter.h"
#include "support/json.h"

namespace caldrow {
namespace {

// Builds the same text each time for one request id, so a test can compare the repeated question
// with the first one byte for byte.
std::string ask(const std::string& request) {
    return Json{{"type", "control_request"}, {"request_id", request}, {"request", {{"subtype", "can_use_tool"}, {"tool_name", "Bash"}}}}.dump();
}

// The lines sent under `token`.
std::vector<std::string> lines_under(const testing::RecordingEmitter& events, const std::string& token) {
    std::vector<std::string> out;
    for (const auto& e : events.named("chat-event")) {
        const Json p = Json::parse(e.payload);
        // The token tells the pages apart: lines sent before the adoption carry the gone page's,
        // later ones the new page's.
        if (p["token"] == token) out.push_back(p["line"]);
    }
    return out;
}

TEST(ChatOutlet, AsksTheAdoptingPageOnlyTheQuestionsStillWaitedOn) {
    struct Case {
        const char* what;
        std::vector<std::string> after_ask;  // lines of the agent after its question
        std::string page_says;               // the gone page's line to the agent, if any
        bool asked_again;
    };
    const std::string cancel = Json{{"type", "control_cancel_request"}, {"request_id", "q1"}}.dump();
    const std::string answer = Json{{"type", "control_response"}, {"response", {{"subtype", "success"}, {"request_id", "q1"}}}}.dump();
    // Its id differs from the question's q1, so it must not count as the answer.
    const std::string other_answer = Json{{"type", "control_response"}, {"response", {{"subtype", "success"}, {"request_id", "q9"}}}}.dump();
    const std::string result = Json{{"type", "result"}, {"subtype", "success"}}.dump();
    for (const Case& c : std::vector<Case>{
             {"unanswered", {}, "", true},
             {"answered by the gone page", {}, answer, false},
             {"an answer to another question", {}, other_answer, true},
             {"cancelled by the agent", {cancel}, "", false},
             {"its turn over", {result}, "", false},
         }) {
        testing::RecordingEmitter events;
        ChatOutlet outlet("tok-gone");
        // The question goes out under `tok-gone` first, so whatever is later found under
        // `tok-next` was sent by the adoption.
        outlet.relay(events, "c1", ask("q1"));
        for (const auto& line : c.after_ask) outlet.relay(events, "c1", line);
        if (!c.page_says.empty()) outlet.from_page(ChatOutlet::read_page_line(c.page_says));
        // The chat is held once its page is gone, and only then adopted under the new token.
        outlet.hold();
        ASSERT_TRUE(outlet.adopt(events, "c1", "tok-next"));
        // Comparing the whole list also shows that the agent's other lines, such as the cancel or
        // the result, are not sent again.
        EXPECT_EQ(lines_under(events, "tok-next"), c.asked_again ? std::vector<std::string>{ask("q1")} : std::vector<std::string>{}) << c.what;
    }
}

TEST(ChatOutlet, AnAdaptersJournalIsLetGoPastItsCapAndItsChatIsThenNotAdopted) {
    testing::RecordingEmitter events;
    // An outlet made without the second argument keeps no journal, so it has nowhere to put the
    // input.
    EXPECT_EQ(ChatOutlet("tok-claude").adapter_input(0, "{}"), AdapterInputOutcome::no_journal);
    ChatOutlet outlet("tok-gone", "{}");
    // Each line is half the cap and a few characters of JSON around it: the first fits, and the
    // second takes the journal past the cap.
    const std::string big(kAdapterJournalCap / 2, 'x');
    outlet.relay(events, "c1", "{\"a\":\"" + big + "\"}");
    // One line has been relayed, so input that claims to follow two is refused, while position 1
    // is taken. The refusal leaves the journal usable.
    EXPECT_EQ(outlet.adapter_input(2, "{}"), AdapterInputOutcome::past_the_agent);
    ASSERT_EQ(outlet.adapter_input(1, "{}"), AdapterInputOutcome::taken);
    outlet.relay(events, "c1", "{\"b\":\"" + big + "\"}");
    // Numbers go on past it, so that none is given twice.
    outlet.relay(events, "c1", "{}");
    const auto sent = events.named("chat-event");
    // The page still gets every line after the journal is let go. Numbers start at 0, so the third
    // line carries 2.
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(Json::parse(sent[2].payload)["seq"], 2);
    outlet.hold();
    EXPECT_FALSE(outlet.adopt(events, "c1", "tok-next"));
    // A failed adoption changes nothing: the chat stays held.
    EXPECT_TRUE(outlet.held());
}

}  // namespace
}  // namespace caldrow
