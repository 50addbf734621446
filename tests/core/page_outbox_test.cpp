#include <gtest/gtest.h>

#include <atomic>

#include <nlohmann/json.hpp>
#include <thread>

#include "core/evaluations_out.h"
#include "core/page_outbox.h"
#include "support/codec.h"
#include "support/json.h"

namespace caldrow {
namespace {

// The messages of a batch, in order, written as "r(id,ok,value)" or "e(name,payload)"; the batch
// must be one JSON array of answers [id, ok, value] and events ["name", payload].
std::vector<std::string> calls(const std::string& batch) {
    const Json messages = Json::parse(batch);
    EXPECT_TRUE(messages.is_array());
    std::vector<std::string> out;
    for (const Json& m : messages) {
        if (m.at(0).is_string()) {
            EXPECT_EQ(m.size(), 2u);
            out.push_back("e(" + m[0].dump() + "," + m[1].dump() + ")");
        } else {
            EXPECT_EQ(m.size(), 3u);
            out.push_back("r(" + m[0].dump() + "," + m[1].dump() + "," + m[2].dump() + ")");
        }
    }
    return out;
}

// A JSON string of about 1 KB that names its number.
std::string fmt_piece(int n) { return "\"" + std::to_string(n) + std::string(1000, 'y') + "\""; }

TEST(PageOutbox, BatchesAnswersAndEventsInQueueOrder) {
    int wakes = 0;
    PageOutbox outbox([&](Pace) { ++wakes; });
    outbox.push_event("pty-data", R"({"id":"a","data":"x"})");
    outbox.push_answer(7, true, "[1,2]");
    outbox.push_answer(8, false, R"("It failed.")");
    outbox.push_event("odd \"name\"", "null");
    EXPECT_EQ(wakes, 1);  // one wake per burst

    const std::string batch = outbox.take_batch(1 << 20).messages;
    EXPECT_EQ(calls(batch), (std::vector<std::string>{R"(e("pty-data",{"id":"a","data":"x"}))", "r(7,1,[1,2])",
                                                       R"(r(8,0,"It failed."))", R"(e("odd \"name\"",null))"}));
    EXPECT_TRUE(outbox.take_batch(1 << 20).messages.empty());

    outbox.push_answer(9, true, "null");  // the queue ran empty: the next push wakes again
    EXPECT_EQ(wakes, 2);
}

// What may wait asks for a flush a moment later and stays queued until then, whoever takes; the
// first message that can't wait asks again for one at once, and that flush takes both, in order.
TEST(PageOutbox, MessagesThatMayWaitGoWhenDueOrWithTheFirstThatCannot) {
    std::vector<Pace> wakes;
    PageOutbox outbox([&](Pace pace) { wakes.push_back(pace); });
    outbox.push_event("chat-event", "1", Pace::soon);
    outbox.push_event("chat-event", "2", Pace::soon);
    EXPECT_EQ(wakes, (std::vector<Pace>{Pace::soon}));
    EXPECT_TRUE(outbox.take_batch(1 << 20).messages.empty());
    outbox.due();
    EXPECT_EQ(calls(outbox.take_batch(1 << 20).messages).size(), 2u);

    outbox.push_event("chat-event", "3", Pace::soon);
    outbox.push_answer(4, true, "null");
    outbox.push_event("chat-event", "5", Pace::soon);
    EXPECT_EQ(wakes, (std::vector<Pace>{Pace::soon, Pace::soon, Pace::now}));
    EXPECT_EQ(calls(outbox.take_batch(1 << 20).messages),
              (std::vector<std::string>{R"(e("chat-event",3))", "r(4,1,null)", R"(e("chat-event",5))"}));

    // A burst that can't wait isn't held back by what may wait behind it.
    outbox.push_answer(6, true, "null");
    outbox.push_event("chat-event", "7", Pace::soon);
    EXPECT_EQ(wakes.back(), Pace::now);
    EXPECT_EQ(calls(outbox.take_batch(1 << 20).messages).size(), 2u);

    // Nor does a long burst wait: past its cap it goes at once.
    const std::string line = "\"" + std::string(PageOutbox::kWaitMaxBytes / 2, 'x') + "\"";
    outbox.push_event("chat-event", line, Pace::soon);
    outbox.push_event("chat-event", line, Pace::soon);
    outbox.push_event("chat-event", line, Pace::soon);
    EXPECT_EQ(wakes, (std::vector<Pace>{Pace::soon, Pace::soon, Pace::now, Pace::now, Pace::soon, Pace::now}));
    EXPECT_EQ(calls(outbox.take_batch(1 << 20).messages).size(), 3u);
}

// Output nobody watches waits longest, and goes as soon as anything more pressing joins it.
TEST(PageOutbox, WhatWaitsLongerGoesWithTheFirstMorePressingMessage) {
    std::vector<Pace> wakes;
    PageOutbox outbox([&](Pace pace) { wakes.push_back(pace); });
    outbox.push_event_base64("pty-data", R"({"id":"a","data":")", "x", "\"}", Pace::later);
    outbox.push_event_base64("pty-data", R"({"id":"a","data":")", "y", "\"}", Pace::later);
    outbox.push_event("chat-event", "1", Pace::soon);
    outbox.push_event_base64("pty-data", R"({"id":"a","data":")", "z", "\"}", Pace::later);
    EXPECT_EQ(wakes, (std::vector<Pace>{Pace::later, Pace::soon}));
    EXPECT_TRUE(outbox.take_batch(1 << 20).messages.empty());
    outbox.push_event_base64("pty-data", R"({"id":"b","data":")", "w", "\"}", Pace::now);
    EXPECT_EQ(wakes, (std::vector<Pace>{Pace::later, Pace::soon, Pace::now}));
    EXPECT_EQ(calls(outbox.take_batch(1 << 20).messages),
              (std::vector<std::string>{R"(e("pty-data",{"id":"a","data":"eA=="}))", R"(e("pty-data",{"id":"a","data":"eQ=="}))",
                                        R"(e("chat-event",1))", R"(e("pty-data",{"id":"a","data":"eg=="}))",
                                        R"(e("pty-data",{"id":"b","data":"dw=="}))"}));

    // Left alone, it goes when its time is up.
    outbox.push_event_base64("pty-data", R"({"id":"a","data":")", "v", "\"}", Pace::later);
    EXPECT_TRUE(outbox.take_batch(1 << 20).messages.empty());
    outbox.due();
    EXPECT_EQ(calls(outbox.take_batch(1 << 20).messages).size(), 1u);
}

TEST(PageOutbox, ABatchStopsNearItsSizeButAlwaysTakesOnePiece) {
    PageOutbox outbox([](Pace) {});
    const std::string big(1000, 'x');
    for (int i = 0; i < 10; ++i) outbox.push_event("e", "\"" + big + "\"");
    std::size_t pieces = 0;
    int batches = 0;
    for (std::string batch; !(batch = outbox.take_batch(2500).messages).empty(); ++batches) {
        pieces += calls(batch).size();
    }
    EXPECT_EQ(pieces, 10u);
    EXPECT_EQ(batches, 5);

    outbox.push_event("e", "\"" + big + "\"");
    EXPECT_EQ(calls(outbox.take_batch(10).messages).size(), 1u);
}

TEST(PageOutbox, WhileThePageIsBusyOnlyWholeBatchesLeaveAndTheRestWaitsForOneEvaluation) {
    int wakes = 0;
    PageOutbox outbox([&](Pace) { ++wakes; });
    const std::string piece(1000, 'x');
    outbox.push_event("e", "\"" + piece + "\"");
    EXPECT_EQ(wakes, 1);
    // Less than a batch: nothing leaves, and what follows adds to the queue without waking...
    EXPECT_TRUE(outbox.take_batch(2500, 2500).messages.empty());
    EXPECT_FALSE(outbox.empty());
    outbox.push_event("e", "\"" + piece + "\"");
    EXPECT_EQ(wakes, 1);
    // ...until a whole batch is there: that push wakes once, and the batch leaves; the rest waits.
    outbox.push_event("e", "\"" + piece + "\"");
    EXPECT_EQ(wakes, 2);
    outbox.push_answer(1, true, "null");
    EXPECT_EQ(wakes, 2);
    EXPECT_EQ(calls(outbox.take_batch(2500, 2500).messages).size(), 2u);
    EXPECT_TRUE(outbox.take_batch(2500, 2500).messages.empty());
    outbox.push_answer(2, true, "null");
    EXPECT_EQ(wakes, 2);
    // Once the page is free, everything left goes in one evaluation, and the next push wakes.
    EXPECT_EQ(calls(outbox.take_batch(2500).messages).size(), 3u);
    EXPECT_TRUE(outbox.take_batch(2500, 2500).messages.empty());
    outbox.push_answer(3, true, "null");
    EXPECT_EQ(wakes, 3);
}

TEST(PageOutbox, ADeepQueueLeavesInLargeBatchesWhileASmallerOneIsAlreadyWorthHoldingFor) {
    PageOutbox outbox([](Pace) {});
    for (int n = 0; n < 20; ++n) outbox.push_event("pty-data", fmt_piece(n));
    // About 1 KB each: up to 10 KB a batch, and what is queued beyond 2.5 KB leaves while held.
    EXPECT_EQ(calls(outbox.take_batch(10'000, 2500).messages).size(), 9u);
    EXPECT_EQ(calls(outbox.take_batch(10'000, 2500).messages).size(), 9u);
    EXPECT_TRUE(outbox.take_batch(10'000, 2500).messages.empty());
    const auto rest = calls(outbox.take_batch(10'000).messages);
    ASSERT_EQ(rest.size(), 2u);
    EXPECT_EQ(rest[1], "e(\"pty-data\"," + fmt_piece(19) + ")");
}

TEST(EvaluationsOut, IsFullAtItsCountOrItsBytesAndForgetsAReplacedPage) {
    EvaluationsOut out;
    out.sent(true, EvaluationsOut::kMaxBytes - 1);
    EXPECT_FALSE(out.full());
    EXPECT_TRUE(out.hold_trickles());
    out.sent(false, 1);
    EXPECT_TRUE(out.full());
    out.finished(true, EvaluationsOut::kMaxBytes - 1);
    EXPECT_FALSE(out.full());
    EXPECT_FALSE(out.hold_trickles());
    for (int i = 1; i < EvaluationsOut::kMax; ++i) out.sent(false, 10);
    EXPECT_TRUE(out.full());
    out.forget();
    EXPECT_FALSE(out.full());
    out.sent(false, EvaluationsOut::kMaxBytes - 1);
    EXPECT_FALSE(out.full());
}

// The shell's side of the queue: a wake is a flush, and each evaluation stays out until the test
// lets it finish.
struct ShellSide {
    PageOutbox* box = nullptr;
    EvaluationsOut out;
    std::vector<PageBatch> sent;
    std::size_t finished = 0;

    void flush() {
        while (!out.full()) {
            PageBatch batch = box->take_batch(2500, out.hold_trickles() ? 2500 : 0);
            if (batch.messages.empty()) return;
            out.sent(batch.carries_events, batch.messages.size());
            sent.push_back(std::move(batch));
        }
    }
    void finish_next() {
        const PageBatch& batch = sent.at(finished++);
        out.finished(batch.carries_events, batch.messages.size());
        flush();
    }
    std::vector<std::string> all_calls() const {
        std::vector<std::string> all;
        for (const auto& batch : sent) {
            for (auto& call : calls(batch.messages)) all.push_back(call);
        }
        return all;
    }
};

TEST(PageOutbox, AWholeBatchQueuedWhileOutputIsOutLeavesWithoutWaitingForTheEvaluationsOut) {
    ShellSide shell;
    PageOutbox outbox([&](Pace) { shell.flush(); });
    shell.box = &outbox;
    outbox.push_event("pty-data", fmt_piece(-1));
    ASSERT_EQ(shell.sent.size(), 1u);
    // Pieces of about 1 KB: two make a batch, three are more than one.
    for (int n = 0; n < 6; ++n) outbox.push_event("pty-data", fmt_piece(n));
    ASSERT_EQ(shell.sent.size(), 3u);
    EXPECT_EQ(calls(shell.sent[1].messages).size(), 2u);
    EXPECT_EQ(calls(shell.sent[2].messages).size(), 2u);
    // Less than a whole batch waits for the output out to come back, and then leaves at once.
    shell.finish_next();
    shell.finish_next();
    ASSERT_EQ(shell.sent.size(), 3u);
    shell.finish_next();
    ASSERT_EQ(shell.sent.size(), 4u);
    EXPECT_TRUE(outbox.empty());
    // Everything arrived once, in order.
    const auto all = shell.all_calls();
    ASSERT_EQ(all.size(), 7u);
    for (int n = -1; n < 6; ++n) EXPECT_EQ(all[n + 1], "e(\"pty-data\"," + fmt_piece(n) + ")");
}

TEST(PageOutbox, AnswersOutHoldNoOutputBackButOutputOutHoldsTheRest) {
    ShellSide shell;
    PageOutbox outbox([&](Pace) { shell.flush(); });
    shell.box = &outbox;
    // A terminal's acknowledgements were answered; their evaluations are still out...
    outbox.push_answer(1, true, "null");
    outbox.push_answer(2, true, "null");
    ASSERT_EQ(shell.sent.size(), 2u);
    EXPECT_FALSE(shell.sent[0].carries_events);
    // ...when the reader, let go by them, sends its next chunk: it leaves at once.
    outbox.push_event("pty-data", fmt_piece(0));
    ASSERT_EQ(shell.sent.size(), 3u);
    EXPECT_TRUE(shell.sent[2].carries_events);
    // With that output out, what trickles after it (an answer too) waits, to leave as one.
    outbox.push_event("pty-data", fmt_piece(1));
    outbox.push_answer(3, true, "null");
    ASSERT_EQ(shell.sent.size(), 3u);
    shell.finish_next();
    shell.finish_next();
    ASSERT_EQ(shell.sent.size(), 3u);
    shell.finish_next();
    ASSERT_EQ(shell.sent.size(), 4u);
    EXPECT_EQ(shell.all_calls(), (std::vector<std::string>{"r(1,1,null)", "r(2,1,null)",
                                                           "e(\"pty-data\"," + fmt_piece(0) + ")",
                                                           "e(\"pty-data\"," + fmt_piece(1) + ")", "r(3,1,null)"}));
}

TEST(PageOutbox, EventsOfEachThreadKeepTheirOrder) {
    PageOutbox outbox([](Pace) {});
    constexpr int kThreads = 4, kEach = 2000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&outbox, t] {
            for (int i = 0; i < kEach; ++i) outbox.push_event("e", "[" + std::to_string(t) + "," + std::to_string(i) + "]");
        });
    }
    std::vector<int> next(kThreads, 0);
    int seen = 0;
    auto drain = [&] {
        const std::string batch = outbox.take_batch(4096).messages;
        if (batch.empty()) return;
        for (const Json& event : Json::parse(batch)) {
            const int t = event.at(1).at(0), i = event.at(1).at(1);
            EXPECT_EQ(i, next[t]) << "thread " << t;
            next[t] = i + 1;
            ++seen;
        }
    };
    while (seen < kThreads * kEach) {
        drain();
        if (seen == 0) std::this_thread::yield();
    }
    for (auto& thread : threads) thread.join();
    drain();
    EXPECT_EQ(seen, kThreads * kEach);
}

TEST(PageOutbox, AnEventsBytesReachTheBatchAsBase64InQueueOrder) {
    PageOutbox outbox([](Pace) {});
    // Every remainder of three, and bytes that are no text.
    const std::vector<std::string> outputs = {"", "a", "ab", "abc", std::string("\0\xff\x10\x80 \"\\", 7)};
    for (const std::string& bytes : outputs) {
        outbox.push_event_base64("pty-data", R"({"id":"a","data":")", bytes, R"("})");
        outbox.push_answer(1, true, "null");
    }
    const Json batch = Json::parse(outbox.take_batch(1 << 20).messages);
    ASSERT_EQ(batch.size(), outputs.size() * 2);
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        const Json& event = batch[i * 2];
        EXPECT_EQ(event.at(0), "pty-data");
        EXPECT_EQ(event.at(1).at("id"), "a");
        EXPECT_EQ(base64_decode(event.at(1).at("data").get<std::string>()), outputs[i]) << i;
        EXPECT_EQ(batch[i * 2 + 1], Json::parse("[1,1,null]"));
    }
}

TEST(PageOutbox, AnEventsBytesCountAtTheirEncodedSize) {
    PageOutbox outbox([](Pace) {});
    const std::string bytes(3000, 'x');  // 4000 once encoded
    outbox.push_event_base64("e", "\"", bytes, "\"");
    EXPECT_FALSE(outbox.take_batch(1 << 20, 3500).messages.empty());  // a whole batch already

    outbox.push_event_base64("e", "\"", bytes, "\"");
    outbox.push_event_base64("e", "\"", bytes, "\"");
    EXPECT_EQ(calls(outbox.take_batch(7000).messages).size(), 1u);
    EXPECT_EQ(calls(outbox.take_batch(7000).messages).size(), 1u);
}

TEST(PageOutbox, JsStringEscapesLikeJson) {
    EXPECT_EQ(js_string("a\"b\\c\n\u2028"), "\"a\\\"b\\\\c\\n\u2028\"");
}

TEST(PageOutbox, AProducerWaitsForRoomOnlyWhileTheQueueIsOverItsCap) {
    PageOutbox outbox([](Pace) {}, 1000);
    outbox.wait_for_room();  // empty: no wait
    outbox.push_event("e", "\"" + std::string(600, 'x') + "\"");
    outbox.wait_for_room();  // under the cap: no wait
    outbox.push_event("e", "\"" + std::string(600, 'y') + "\"");

    std::atomic<bool> through{false};
    std::thread producer([&] {
        outbox.wait_for_room();
        through = true;
        outbox.push_event("e", "\"z\"");
    });
    while (outbox.waiting() == 0) std::this_thread::yield();
    EXPECT_FALSE(through);
    // One piece taken leaves about 600 bytes queued, under the cap: the producer goes on.
    EXPECT_EQ(calls(outbox.take_batch(1).messages).size(), 1u);
    producer.join();
    EXPECT_TRUE(through);
    std::vector<std::string> rest;
    for (std::string batch; !(batch = outbox.take_batch(1 << 20).messages).empty();) {
        for (auto& call : calls(batch)) rest.push_back(call.substr(0, 8));
    }
    EXPECT_EQ(rest, (std::vector<std::string>{"e(\"e\",\"y", "e(\"e\",\"z"}));
}

// What was queued for a document that is gone never reaches the next one, nor does an answer to
// its calls that comes later: either would settle the new document's call of the same number. A
// producer waiting for room goes on.
TEST(PageOutbox, ANewDocumentGetsNothingMeantForTheOneBeforeIt) {
    PageOutbox outbox([](Pace) {}, 1000);
    const std::uint64_t gone = outbox.document();
    outbox.push_answer_to(gone, 1, true, "\"for the gone page\"");
    outbox.push_event("pty-data", "\"" + std::string(1200, 'x') + "\"");
    std::thread producer([&] {
        outbox.wait_for_room();
        outbox.push_event("e", "\"after\"");
    });
    while (outbox.waiting() == 0) std::this_thread::yield();
    outbox.new_document();
    producer.join();
    EXPECT_NE(outbox.document(), gone);
    outbox.push_answer_to(gone, 2, true, "\"late, for the gone page\"");
    outbox.push_answer_to(outbox.document(), 2, true, "\"for this page\"");
    EXPECT_EQ(calls(outbox.take_batch(1 << 20).messages),
              (std::vector<std::string>{"e(\"e\",\"after\")", "r(2,1,\"for this page\")"}));
    EXPECT_TRUE(outbox.empty());
}

}  // namespace
}  // namespace caldrow
