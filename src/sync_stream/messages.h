#pragma once
// The messages of the "sync-stream" thread. Those that come from a connection carry its
// generation, so a message of an older connection is dropped.

#include <cstdint>
#include <optional>
#include <string>

namespace caldrow {

struct StreamMsg {
    enum class Kind { Change, Connected, Heartbeat, OtherEvent, Unauthorized, ConnectFailed, StreamFailed, Wake, Network, PassDone };
    Kind kind = Kind::Wake;
    std::uint64_t generation = 0;
    std::optional<std::int64_t> cursor;   // Change; PassDone's cursor
    std::optional<std::string> origin;    // Change
    std::string text;                     // ConnectFailed, StreamFailed
    bool flag = false;                    // Network: online; PassDone: ran

    static StreamMsg wake() { return {}; }
    static StreamMsg network(bool online) { return {Kind::Network, 0, {}, {}, {}, online}; }
    static StreamMsg pass_done(bool ran, std::int64_t cursor) { return {Kind::PassDone, 0, cursor, {}, {}, ran}; }
    static StreamMsg of(Kind kind, std::uint64_t generation, std::string text = {}) {
        return {kind, generation, {}, {}, std::move(text), false};
    }

    bool from_connection() const {
        return kind != Kind::Wake && kind != Kind::Network && kind != Kind::PassDone;
    }
};

}  // namespace caldrow
