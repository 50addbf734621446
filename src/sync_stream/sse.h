#pragma once
// Reading a server-sent-events body: lines ended by LF, CR or CR LF, events assembled from
// "event" and "data" fields, each completed event turned into a stream message. Memory is
// bounded: an over-long line or event spoils only that event.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sync_stream/messages.h"

namespace caldrow {

struct StreamEvent {
    std::optional<std::int64_t> cursor;
    std::optional<std::string> originDevice;
};

StreamEvent parse_stream_event(std::string_view data);

class SseReader {
public:
    SseReader(std::uint64_t generation, std::size_t line_limit = 8192, std::size_t data_limit = 32768)
        : generation_(generation), line_limit_(line_limit), data_limit_(data_limit) {}

    // Feeds one chunk; answers the messages of what it completed, in order.
    std::vector<StreamMsg> feed(std::string_view chunk);

private:
    void end_line(std::vector<StreamMsg>& out);
    void complete_event(std::vector<StreamMsg>& out);

    std::uint64_t generation_;
    std::size_t line_limit_;
    std::size_t data_limit_;
    std::string line_;
    bool line_overlong_ = false;
    bool after_cr_ = false;
    bool first_line_ = true;
    std::string name_;
    std::string data_;
    bool has_data_ = false;
    bool spoiled_ = false;
};

}  // namespace caldrow
