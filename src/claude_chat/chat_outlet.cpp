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

}  // namespace

bool ChatOutlet::relay(Emitter& events, const std::string& id, const std::string& line) {
    const bool ends_turn = line_type(line) == "result";
    std::lock_guard lock(mutex_);
    if (ends_turn) working_ = false;
    if (held_) {
        lines_.push_back(line);
        return false;
    }
    send(events, id, line);
    return true;
}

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
    for (const auto& line : lines_) send(events, id, line);
    lines_ = {};
    return ChatAdoption{working_};
}

void ChatOutlet::send(Emitter& events, const std::string& id, const std::string& line) const {
    Json out = Json::object();
    out["id"] = id;
    out["token"] = token_;
    out["line"] = line;
    events.emit_json_paced("chat-event", out.dump(), Pace::soon);
}

}  // namespace caldrow
