/*
 * Feeds text to SseReader in chunks and checks which stream messages come out, with which cursor.
 * The cases cover how lines are split and ended, how oversized input is dropped, and how event
 * names and JSON data decide the kind of message. Each input gets a fresh reader, so nothing
 * carries over between cases.
 */
#include <gtest/gtest.h>

#include "sync_stream/sse.h"

namespace caldrow {
namespace {

using K = StreamMsg::Kind;

std::vector<K> kinds(const std::vector<StreamMsg>& msgs) {
    std::vector<K> out;
    for (const auto& m : msgs) out.push_back(m.kind);
    return out;
}

std::vector<StreamMsg> read_all(const std::vector<std::string>& chunks) {
    // One reader takes all chunks of an input, since a line or a CR LF pair may be split between
    // two of them. The 1 is the generation that its messages carry.
    SseReader reader(1);
    std::vector<StreamMsg> out;
    for (const auto& chunk : chunks) {
        auto msgs = reader.feed(chunk);
        out.insert(out.end(), msgs.begin(), msgs.end());
    }
    return out;
}

TEST(SyncStreamSse, LineEndsBomAndSplitChunksGiveTheSameEvents) {
    const std::string body = "event: sync\ndata: {\"cursor\":5}\n\n: keep\n\nevent: ping\n\n";
    const std::vector<std::vector<std::string>> ways = {
        {body},
        {"\xEF\xBB\xBF" + body},
        {"event: sync\r\ndata: {\"cursor\":5}\r\n\r\n: keep\r\n\r\nevent: ping\r\n\r\n"},
        {"event: sync\rdata: {\"cursor\":5}\r\r: keep\r\revent: ping\r\r"},
        // A CR at the end of one chunk and its LF at the start of the next end one line.
        {"event: sync\r", "\ndata: {\"cur", "sor\":5}\r", "\n\r", "\n: keep\n\nevent: ping\n\n"},
    };
    for (const auto& chunks : ways) {
        const auto msgs = read_all(chunks);
        // The sync event gives Change, while both the bare comment line and the ping give
        // Heartbeat. An extra line end read from a split CR LF would end an event early and alter
        // this list.
        ASSERT_EQ(kinds(msgs), (std::vector<K>{K::Change, K::Heartbeat, K::Heartbeat})) << chunks[0];
        EXPECT_EQ(msgs[0].cursor, 5);
        EXPECT_EQ(msgs[0].generation, 1u);
    }
}

TEST(SyncStreamSse, OverlongLinesAndDataSpoilOnlyTheirEvent) {
    // The first sync event contains a line of over 9000 characters and yields nothing. The blank
    // line after it ends the damage, so the second sync event still gives a Change.
    const std::string long_line = "data: " + std::string(9000, 'x') + "\n";
    EXPECT_EQ(kinds(read_all({"event: sync\n" + long_line + "\nevent: sync\ndata: {}\n\n"})), std::vector<K>{K::Change});
    std::string big;
    // Each line here is shorter than the one above, but together they hold 40,000 characters of
    // data for one event. The connected event that follows is still read.
    for (int i = 0; i < 5; ++i) big += "data: " + std::string(8000, 'y') + "\n";
    EXPECT_EQ(kinds(read_all({"event: sync\n" + big + "\nevent: connected\n\n"})), std::vector<K>{K::Connected});
}

TEST(SyncStreamSse, EventsAreClassifiedByNameAndType) {
    struct Case {
        std::string text;
        K kind;
        std::optional<std::int64_t> cursor;
    };
    // A cursor may be a JSON integer or a string of decimal digits with a sign. Forms such as
    // "1e3", 1.5 or a twenty-digit number beyond 64 bits leave the cursor empty, yet the event
    // still counts as a Change.
    const Case cases[] = {
        {"data: {\"type\":\"changed\",\"cursor\":\"17\"}\n\n", K::Change, 17},
        {"data: {\"type\":\"ping\"}\n\n", K::Heartbeat, std::nullopt},
        {"data: not json\n\n", K::OtherEvent, std::nullopt},
        {"event: changed\ndata: {\"cursor\":\"1e3\"}\n\n", K::Change, std::nullopt},
        {"event: sync\ndata: {\"cursor\":1.5}\n\n", K::Change, std::nullopt},
        {"event: sync\ndata: {\"cursor\":\"99999999999999999999\"}\n\n", K::Change, std::nullopt},
        {"event: sync\ndata: {\"cursor\":\"-4\"}\n\n", K::Change, -4},
        {"event: keepalive\n\n", K::Heartbeat, std::nullopt},
        {"event: other\ndata: x\n\n", K::OtherEvent, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto msgs = read_all({c.text});
        ASSERT_EQ(msgs.size(), 1u) << c.text;
        EXPECT_EQ(msgs[0].kind, c.kind) << c.text;
        EXPECT_EQ(msgs[0].cursor, c.cursor) << c.text;
    }
    EXPECT_EQ(parse_stream_event(R"({"originDevice":"d1"})").originDevice, "d1");
    // An empty device name is treated as absent, not as a device whose name is empty.
    EXPECT_FALSE(parse_stream_event(R"({"originDevice":""})").originDevice);
}

}  // namespace
}  // namespace caldrow
