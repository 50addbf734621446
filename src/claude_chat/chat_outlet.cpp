#include "claude_chat/chat_outlet.h"

#include <nlohmann/json.hpp>

#include "core/events.h"

namespace caldrow {

bool ChatOutlet::relay(Emitter& events, const std::string& id, const std::string& line) {
    std::lock_guard lock(mutex_);
    if (held_) {
        lines_.push_back(line);
        return false;
    }
    send(events, id, line);
    return true;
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

bool ChatOutlet::adopt(Emitter& events, const std::string& id, std::string token) {
    std::lock_guard lock(mutex_);
    if (!held_) return false;
    held_ = false;
    token_ = std::move(token);
    for (const auto& line : lines_) send(events, id, line);
    lines_ = {};
    return true;
}

void ChatOutlet::send(Emitter& events, const std::string& id, const std::string& line) const {
    Json out = Json::object();
    out["id"] = id;
    out["token"] = token_;
    out["line"] = line;
    events.emit_json("chat-event", out.dump());
}

}  // namespace caldrow
