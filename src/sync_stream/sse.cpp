/*
 * Cuts a byte stream into lines, gathers lines into an event, and turns a completed event into a
 * StreamMsg. feed splits the bytes, end_line interprets one line, and complete_event runs at a
 * blank line, where classify picks the message kind. Partial lines and events stay in the reader
 * between calls, so chunks may break anywhere; an event without its blank line is not reported.
 */
#include "sync_stream/sse.h"

#include <charconv>

#include <nlohmann/json.hpp>

#include "support/json.h"
#include "support/strict_json.h"
#include "support/text.h"

namespace caldrow {
namespace {

// Takes integers and decimal strings. A fraction, other text or a value outside the signed 64-bit
// range gives none, so the change still counts but sets no cursor target.
std::optional<std::int64_t> cursor_of(const Json& value) {
    if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
    if (value.is_number_unsigned()) {
        const auto n = value.get<std::uint64_t>();
        if (n <= static_cast<std::uint64_t>(INT64_MAX)) return static_cast<std::int64_t>(n);
        return std::nullopt;
    }
    if (!value.is_string()) return std::nullopt;
    std::string_view text = value.get_ref<const std::string&>();
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    // from_chars accepts a minus but no plus, so "+42" is parsed as "42" and "-7" as it stands.
    std::string digits = (negative ? "-" : "") + std::string(text);
    std::int64_t n = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return n;
}

StreamMsg change_of(std::string_view data, std::uint64_t generation) {
    const StreamEvent event = parse_stream_event(data);
    StreamMsg msg = StreamMsg::of(StreamMsg::Kind::Change, generation);
    msg.cursor = event.cursor;
    msg.origin = event.originDevice;
    return msg;
}

StreamMsg classify(const std::string& name, const std::string& data, std::uint64_t generation) {
    using K = StreamMsg::Kind;
    if (name == "sync" || name == "changed") return change_of(data, generation);
    if (name == "ping" || name == "heartbeat" || name == "keepalive") return StreamMsg::of(K::Heartbeat, generation);
    if (name == "connected") return StreamMsg::of(K::Connected, generation);
    // An unnamed event arrives here as "message" too, so its kind is looked up in the JSON's
    // "type". Data that isn't a JSON object falls through to OtherEvent, which still shows the
    // connection is alive.
    if (name == "message") {
        const Json value = parse_reply(data).value_or(Json());
        if (value.is_object()) {
            auto type = value.find("type");
            if (type != value.end() && type->is_string()) {
                const auto& t = type->get_ref<const std::string&>();
                if (t == "sync" || t == "changed") return change_of(data, generation);
                if (t == "ping" || t == "heartbeat") return StreamMsg::of(K::Heartbeat, generation);
            }
        }
    }
    return StreamMsg::of(K::OtherEvent, generation);
}

}  // namespace

StreamEvent parse_stream_event(std::string_view data) {
    StreamEvent event;
    const Json value = parse_reply(data).value_or(Json());
    if (!value.is_object()) return event;
    if (auto it = value.find("cursor"); it != value.end()) event.cursor = cursor_of(*it);
    // An empty origin is left out, so the machine treats the change as one from another device.
    if (auto it = value.find("originDevice"); it != value.end() && it->is_string() && !it->get_ref<const std::string&>().empty()) {
        event.originDevice = it->get<std::string>();
    }
    return event;
}

std::vector<StreamMsg> SseReader::feed(std::string_view chunk) {
    std::vector<StreamMsg> out;
    for (char c : chunk) {
        if (after_cr_) {
            after_cr_ = false;
            if (c == '\n') continue;  // the LF of a CR LF pair
        }
        if (c == '\r' || c == '\n') {
            // The line ends at the CR without waiting for the next byte. The flag outlives the
            // call, so an LF that opens the next chunk is still swallowed and not taken for a
            // blank line.
            after_cr_ = c == '\r';
            end_line(out);
            continue;
        }
        if (line_.size() >= line_limit_) {
            line_overlong_ = true;
            continue;
        }
        line_.push_back(c);
    }
    return out;
}

void SseReader::end_line(std::vector<StreamMsg>& out) {
    std::string line = std::move(line_);
    line_.clear();
    const bool overlong = line_overlong_;
    line_overlong_ = false;
    if (first_line_) {
        first_line_ = false;
        if (line.starts_with("\xEF\xBB\xBF")) line.erase(0, 3);
    }
    if (overlong) {
        // The cut line could have been any field, so the whole event is discarded at its blank
        // line; the next one starts clean.
        spoiled_ = true;
        return;
    }
    if (line.empty()) {
        complete_event(out);
        return;
    }
    // A comment line counts as a heartbeat at once, without a blank line, and leaves the event
    // being gathered untouched.
    if (line[0] == ':') {
        out.push_back(StreamMsg::of(StreamMsg::Kind::Heartbeat, generation_));
        return;
    }
    const auto colon = line.find(':');
    const std::string field = line.substr(0, colon);
    std::string value;
    if (colon != std::string::npos) {
        value = line.substr(colon + 1);
        // Only one space belongs to the separator: "data:  x" gives " x".
        if (value.starts_with(' ')) value.erase(0, 1);
    }
    value = utf8_lossy(value);
    if (field == "data") {
        // The extra 1 stands for the joining newline. Once over the limit, the gathered text is
        // freed and spoiled_ keeps later data lines from starting it again.
        if (data_.size() + value.size() + 1 > data_limit_) {
            data_.clear();
            spoiled_ = true;
        } else if (!spoiled_) {
            if (has_data_) data_.push_back('\n');
            data_ += value;
        }
        has_data_ = true;
    } else if (field == "event") {
        name_ = value;
    }
}

void SseReader::complete_event(std::vector<StreamMsg>& out) {
    // A name alone is enough for an event, and so is an empty data line, since has_data_ records
    // the line and not its length.
    if (!spoiled_ && (has_data_ || !name_.empty())) {
        out.push_back(classify(name_.empty() ? "message" : name_, data_, generation_));
    }
    name_.clear();
    data_.clear();
    has_data_ = false;
    spoiled_ = false;
}

}  // namespace caldrow
