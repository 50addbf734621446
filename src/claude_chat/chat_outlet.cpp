#include "claude_chat/chat_outlet.h"

#include <nlohmann/json.hpp>
#include <simdjson.h>

#include "core/events.h"

namespace caldrow {
namespace {

// The "type" of one JSON line of the agent's protocol: "user", "result", …; empty for another line.
std::string line_type(std::string_view line) {
    thread_local simdjson::ondemand::parser parser;
    const simdjson::padded_string padded(line);
    simdjson::ondemand::document doc;
    std::string_view type;
    if (parser.iterate(padded).get(doc) || doc["type"].get_string().get(type)) return {};
    return std::string(type);
}

// Lines that only tell how a turn goes; the rest (its result, requests and their answers, lines
// of a kind not known here) go as they come.
bool tells_progress(std::string_view type) {
    return type == "assistant" || type == "stream_event" || type == "user" || type == "tool_result_meta" || type == "system";
}

}  // namespace

bool ChatOutlet::relay(Emitter& events, const std::string& id, const std::string& line) {
    const std::string type = line_type(line);
    const Pace pace = tells_progress(type) && out_of_sight_.load(std::memory_order_relaxed) ? Pace::later : Pace::soon;
    std::lock_guard lock(mutex_);
    if (type == "result") working_ = false;
    if (held_) {
        lines_.push_back(line);
        return false;
    }
    send(events, id, line, pace);
    return true;
}

void ChatOutlet::set_on_screen(bool shown) { out_of_sight_.store(!shown, std::memory_order_relaxed); }

bool ChatOutlet::starts_turn(std::string_view line) { return line_type(line) == "user"; }

void ChatOutlet::turn_started() {
    std::lock_guard lock(mutex_);
    working_ = true;
}

std::string ChatOutlet::token() const {
    std::lock_guard lock(mutex_);
    return token_;
}

void ChatOutlet::hold() {
    std::lock_guard lock(mutex_);
    held_ = true;
}

bool ChatOutlet::held() const {
    std::lock_guard lock(mutex_);
    return held_;
}

std::optional<ChatAdoption> ChatOutlet::adopt(Emitter& events, const std::string& id, std::string token) {
    std::lock_guard lock(mutex_);
    if (!held_) return std::nullopt;
    held_ = false;
    token_ = std::move(token);
    for (const auto& line : lines_) send(events, id, line, Pace::soon);
    lines_ = {};
    return ChatAdoption{working_};
}

void ChatOutlet::send(Emitter& events, const std::string& id, const std::string& line, Pace pace) const {
    Json out = Json::object();
    out["id"] = id;
    out["token"] = token_;
    out["line"] = line;
    events.emit_json_paced("chat-event", out.dump(), pace);
}

}  // namespace caldrow
