#include "claude_chat/chat_outlet.h"

#include <nlohmann/json.hpp>
#include <simdjson.h>

#include "core/events.h"

namespace caldrow {
namespace {

// What the outlet reads of one JSON line of the agent's protocol (or of the page's to it): its
// "type" ("user", "result", …; empty for another line), and for a request, an answer or a
// cancellation, the request it names and the request's kind.
struct LineHead {
    std::string type;
    std::string request_id;
    std::string subtype;  // of a request
};

LineHead line_head(std::string_view line) {
    thread_local simdjson::ondemand::parser parser;
    const simdjson::padded_string padded(line);
    simdjson::ondemand::document doc;
    std::string_view text;
    LineHead head;
    if (parser.iterate(padded).get(doc) || doc["type"].get_string().get(text)) return head;
    head.type = text;
    if (head.type == "control_request" || head.type == "control_cancel_request") {
        if (!doc["request_id"].get_string().get(text)) head.request_id = text;
        if (head.type == "control_request" && !doc["request"]["subtype"].get_string().get(text)) head.subtype = text;
    } else if (head.type == "control_response") {
        if (!doc["response"]["request_id"].get_string().get(text)) head.request_id = text;
    }
    return head;
}

// The questions only the user answers, which the agent waits on: asking them again is harmless.
// Other requests (a call of the page's own tools) may have been carried out by the gone page.
bool asks_the_user(const LineHead& head) { return head.type == "control_request" && head.subtype == "can_use_tool" && !head.request_id.empty(); }

// Lines that only tell how a turn goes; the rest (its result, requests and their answers, lines
// of a kind not known here) go as they come.
bool tells_progress(std::string_view type) {
    return type == "assistant" || type == "stream_event" || type == "user" || type == "tool_result_meta" || type == "system";
}

}  // namespace

bool ChatOutlet::relay(Emitter& events, const std::string& id, const std::string& line) {
    const LineHead head = line_head(line);
    const Pace pace = tells_progress(head.type) && out_of_sight_.load(std::memory_order_relaxed) ? Pace::later : Pace::soon;
    std::lock_guard lock(mutex_);
    // A turn that ended waits on no question of its own any more (one the user stopped, say).
    if (head.type == "result") {
        working_ = false;
        asks_.clear();
    }
    if (head.type == "control_cancel_request") asks_.erase(head.request_id);
    if (asks_the_user(head)) asks_.insert_or_assign(head.request_id, Ask{line, !held_});
    const std::optional<std::uint64_t> number = journal_ ? std::optional(journal_->agent_line(line)) : std::nullopt;
    if (held_) {
        if (!journal_) lines_.push_back(line);
        return false;
    }
    send(events, id, line, pace, number);
    return true;
}

void ChatOutlet::set_on_screen(bool shown) { out_of_sight_.store(!shown, std::memory_order_relaxed); }

ChatOutlet::PageLine ChatOutlet::read_page_line(std::string_view line) {
    LineHead head = line_head(line);
    return {.starts_turn = head.type == "user", .answers = head.type == "control_response" ? std::move(head.request_id) : std::string()};
}

void ChatOutlet::from_page(const PageLine& line) {
    std::lock_guard lock(mutex_);
    if (line.starts_turn) working_ = true;
    if (!line.answers.empty()) asks_.erase(line.answers);
    if (journal_) journal_->wrote_line();
}

AdapterInputOutcome ChatOutlet::adapter_input(std::uint64_t after, std::string line) {
    std::lock_guard lock(mutex_);
    if (!journal_) return AdapterInputOutcome::no_journal;
    return journal_->page_input(after, std::move(line)) ? AdapterInputOutcome::taken : AdapterInputOutcome::past_the_agent;
}

std::string ChatOutlet::token() const {
    std::lock_guard lock(mutex_);
    return token_;
}

void ChatOutlet::hold() {
    std::lock_guard lock(mutex_);
    if (!held_ && journal_) held_from_ = journal_->line_count();
    held_ = true;
}

bool ChatOutlet::held() const {
    std::lock_guard lock(mutex_);
    return held_;
}

std::optional<ChatAdoption> ChatOutlet::adopt(Emitter& events, const std::string& id, std::string token) {
    std::lock_guard lock(mutex_);
    if (!held_) return std::nullopt;
    if (journal_) {
        if (!journal_->kept()) return std::nullopt;
        held_ = false;
        token_ = std::move(token);
        return ChatAdoption{.journal = journal_->copy(held_from_)};
    }
    held_ = false;
    token_ = std::move(token);
    for (auto& [request, ask] : asks_) {
        if (ask.sent) send(events, id, ask.line, Pace::soon);
        ask.sent = true;
    }
    for (const auto& line : lines_) send(events, id, line, Pace::soon);
    lines_ = {};
    return ChatAdoption{working_};
}

void ChatOutlet::send(Emitter& events, const std::string& id, const std::string& line, Pace pace,
                      std::optional<std::uint64_t> number) const {
    Json out = Json::object();
    out["id"] = id;
    out["token"] = token_;
    out["line"] = line;
    if (number) out["seq"] = *number;
    events.emit_json_paced("chat-event", out.dump(), pace);
}

}  // namespace caldrow
