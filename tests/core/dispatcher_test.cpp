/*
 * Sends named commands with JSON arguments through a dispatcher and checks the answers, values and
 * error sentences alike. The fixture registers small handlers with the keys of their arguments; a
 * call looks up the name, converts each key's value to the handler's parameter type and answers
 * with the result or the first failure. Shared state is found by its type, so it is put in the
 * registry before any command needs it. Synchronous and asynchronous commands differ in their
 * order: the latter may answer after a later call.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/command.h"
#include "support/harness.h"

namespace caldrow {
namespace {

using testing::Harness;

struct Counter {
    int value = 0;
};

// A label left out arrives as an empty optional and goes back as null, which lets a test see the
// difference from a given one.
Result<Json> echo_sync(std::string text, std::int64_t count, std::optional<std::string> label) {
    Json out = Json::object();
    out["text"] = text;
    out["count"] = count;
    out["label"] = label ? Json(*label) : Json();
    return out;
}

// The counter comes from the state registry and not from the call, which is why only "by" is named
// at registration.
Result<Json> bump_counter(Counter& counter, std::uint32_t by) {
    counter.value += static_cast<int>(by);
    return Json(counter.value);
}

Result<std::vector<std::uint8_t>> take_bytes(std::vector<std::uint8_t> data) { return data; }

Result<void> nothing_async() { return {}; }

// The quotes in the message show whether it is escaped when it's put into the answer.
Result<Json> throws_async() { throw std::runtime_error("boom \"quoted\""); }

// The exception is thrown inside the offloaded work, not in the handler's own body, and must still
// end as an ordinary failed answer.
Result<std::string> offloads_throwing() {
    return offload([]() -> Result<std::string> { throw std::runtime_error("inner"); });
}

Result<std::string> fails_with_sentence() { return fail("the handler's own sentence"); }

// Blocks its thread for the whole time, so a second command can only overtake it on another
// thread.
Result<Json> sleeps_then_answers(std::int64_t ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return Json(ms);
}

class DispatcherTest : public ::testing::Test {
protected:
    DispatcherTest() : h(false) {
        h.state.emplace<Counter>();
        sync_command(h.dispatcher, "echo_sync", {"text", "count", "label"}, echo_sync);
        sync_command(h.dispatcher, "bump_counter", {"by"}, bump_counter);
        sync_command(h.dispatcher, "take_bytes", {"data"}, take_bytes);
        async_command(h.dispatcher, "nothing_async", {}, nothing_async);
        async_command(h.dispatcher, "throws_async", {}, throws_async);
        async_command(h.dispatcher, "offloads_throwing", {}, offloads_throwing);
        async_command(h.dispatcher, "fails_with_sentence", {}, fails_with_sentence);
        async_command(h.dispatcher, "sleeps_then_answers", {"ms"}, sleeps_then_answers);
    }
    Harness h;
};

TEST_F(DispatcherTest, NamesMatchExactlyWithinTheirLengthRange) {
    // Near misses: other case, a trailing space, cut short, too long, empty, and with a prefix.
    // Each is echoed unchanged in the sentence, so the empty name leaves two spaces in a row.
    for (const char* name : {"Echo_sync", "echo_sync ", "echo", "echo_syn",
                             "a_name_far_longer_than_any_command", "", "plugin:echo_sync"}) {
        SCOPED_TRACE(name);
        auto reply = h.call(name);
        EXPECT_FALSE(reply.ok);
        EXPECT_EQ(reply.error(), std::string("Command ") + name + " not found");
    }
    // A known name still works, so the failures above come from the names.
    EXPECT_TRUE(h.call("chat_search_cancel").ok);
}

TEST_F(DispatcherTest, ReadsArgumentsByKeyInParameterOrder) {
    // The keys are given in the opposite order to the parameters, so matching by position would
    // hand the count to the text.
    auto reply = h.call("echo_sync", {{"count", 3}, {"text", "hi"}});
    ASSERT_TRUE(reply.ok) << reply.error();
    EXPECT_EQ(reply.value.dump(), R"({"text":"hi","count":3,"label":null})");
    reply = h.call("echo_sync", {{"count", 3}, {"text", "hi"}, {"label", "x"}});
    EXPECT_EQ(reply.value["label"], "x");
}

TEST_F(DispatcherTest, ArgumentErrorsAnswerTheirSentences) {
    struct Case {
        Json args;
        std::string sentence;
    };
    // Arguments are read in parameter order and the first problem ends the call. An empty object
    // lacks both keys but only "text" is named, and in the last case the wrong type of "text" is
    // reported before the missing "count". An array has no keys, so it counts as empty.
    const Case cases[] = {
        {Json::object(), "command echo_sync missing required key text"},
        {Json::array(), "command echo_sync missing required key text"},
        {{{"text", nullptr}, {"count", 1}},
         "invalid args `text` for command `echo_sync`: invalid type: null, expected a string"},
        {{{"text", 5}, {"count", 1}},
         "invalid args `text` for command `echo_sync`: invalid type: integer `5`, expected a string"},
        {{{"text", "a"}, {"count", "1"}},
         "invalid args `count` for command `echo_sync`: invalid type: string \"1\", expected i64"},
        {{{"text", "a"}, {"count", 1.5}},
         "invalid args `count` for command `echo_sync`: invalid type: floating point `1.5`, expected i64"},
        {{{"text", "a"}, {"count", true}},
         "invalid args `count` for command `echo_sync`: invalid type: boolean `true`, expected i64"},
        {{{"text", "a"}, {"count", 1}, {"label", Json::array()}},
         "invalid args `label` for command `echo_sync`: invalid type: sequence, expected a string"},
        {{{"text", Json::object()}},
         "invalid args `text` for command `echo_sync`: invalid type: map, expected a string"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.dump());
        auto reply = h.call("echo_sync", c.args);
        EXPECT_FALSE(reply.ok);
        EXPECT_EQ(reply.error(), c.sentence);
    }
}

TEST_F(DispatcherTest, IntegerRangesAndByteLists) {
    // Just outside each range: -1 is below u32, 4294967296 is its maximum plus one, and 256 is one
    // more than a u8 holds. One bad element refuses the whole list.
    EXPECT_EQ(h.call("bump_counter", {{"by", -1}}).error(),
              "invalid args `by` for command `bump_counter`: invalid value: integer `-1`, expected u32");
    EXPECT_EQ(h.call("bump_counter", {{"by", 4294967296ULL}}).error(),
              "invalid args `by` for command `bump_counter`: invalid value: integer `4294967296`, expected u32");
    EXPECT_EQ(h.call("take_bytes", {{"data", {27, 91, 256}}}).error(),
              "invalid args `data` for command `take_bytes`: invalid value: integer `256`, expected u8");
    EXPECT_EQ(h.call("take_bytes", {{"data", {27, 91, 77}}}).value.dump(), "[27,91,77]");
}

TEST_F(DispatcherTest, HandlersFindTheirStateByType) {
    EXPECT_EQ(h.call("bump_counter", {{"by", 2}}).value, 2);
    // 5 and not 3: both calls reached the same counter, which the next line finds in the registry
    // as well.
    EXPECT_EQ(h.call("bump_counter", {{"by", 3}}).value, 5);
    EXPECT_EQ(h.state.get<Counter>().value, 5);
}

// Raw bytes have no keys, so the first argument that is looked up fails. A command that reads no
// arguments takes the payload without complaint.
TEST_F(DispatcherTest, BytesPayloadAnswersForTheFirstArgument) {
    auto reply = h.call_bytes("echo_sync", {1, 2, 3});
    EXPECT_EQ(reply.error(),
              "command echo_sync expected a value for key text but the IPC call used a bytes payload");
    EXPECT_TRUE(h.call_bytes("chat_search_cancel", {1}).ok);
}

TEST_F(DispatcherTest, AsynchronousAnswersAndFailures) {
    auto reply = h.call("nothing_async");
    ASSERT_TRUE(reply.ok);
    // A handler without a result answers null, so the page still gets a value.
    EXPECT_TRUE(reply.value.is_null());
    EXPECT_EQ(h.call("fails_with_sentence").error(), "the handler's own sentence");

    reply = h.call("throws_async");
    EXPECT_FALSE(reply.ok);
    // The middle of the sentence varies from task to task, so only its start and end are compared.
    EXPECT_TRUE(reply.error().starts_with("task ")) << reply.error();
    EXPECT_TRUE(reply.error().ends_with(R"( panicked with message "boom \"quoted\"")")) << reply.error();

    reply = h.call("offloads_throwing");
    EXPECT_TRUE(reply.error().ends_with(R"( panicked with message "inner")")) << reply.error();
    // The program goes on serving.
    EXPECT_TRUE(h.call("nothing_async").ok);
}

TEST_F(DispatcherTest, AsynchronousCommandsMayAnswerOutOfOrder) {
    std::vector<int> order;
    std::mutex mutex;
    // Makes a callback for one call. The number is copied, since the parameter is gone once record
    // returns; the list and the mutex are shared by reference, as answers come from other threads.
    auto record = [&](int n) {
        return [&, n](Answer) {
            std::lock_guard lock(mutex);
            order.push_back(n);
        };
    };
    // Dispatch doesn't wait for the answer: the second call starts while the first still sleeps
    // its 300 ms, and finishes long before it.
    h.dispatcher.dispatch({"sleeps_then_answers", Json{{"ms", 300}}.dump(), record(1)});
    h.dispatcher.dispatch({"sleeps_then_answers", Json{{"ms", 1}}.dump(), record(2)});
    // Waits up to 200 x 10 ms = 2 s, and leaves as soon as both answers are in. The inner block
    // lets go of the mutex before the sleep, so the callbacks can add theirs.
    for (int i = 0; i < 200; ++i) {
        {
            std::lock_guard lock(mutex);
            if (order.size() == 2) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::lock_guard lock(mutex);
    EXPECT_EQ(order, (std::vector<int>{2, 1}));
}

TEST_F(DispatcherTest, SearchCancelOnlyRaisesTheGeneration) {
    // The generation isn't part of the harness and may have been raised before, so the check is on
    // the step of one and not on a fixed number.
    const auto before = search_generation().load();
    // The key nobody asks for is ignored.
    auto reply = h.call("chat_search_cancel", {{"anything", 1}});
    ASSERT_TRUE(reply.ok);
    EXPECT_TRUE(reply.value.is_null());
    EXPECT_EQ(search_generation().load(), before + 1);
}

TEST(StateRegistryTest, SecondRegistrationOfATypeStopsStartUp) {
    StateRegistry state;
    state.emplace<Counter>();
    // The statement runs in a child process, so its end doesn't stop the other tests; the text is
    // looked for in what the child wrote to standard error.
    EXPECT_DEATH(state.emplace<Counter>(), "already managed");
}

}  // namespace
}  // namespace caldrow
