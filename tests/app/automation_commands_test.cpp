/*
 * Runs the automation commands through the harness's dispatcher and checks that an echo gives back
 * its JSON value unchanged and that a burst of events arrives complete, in order and with payloads
 * of the requested size.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/automation_commands.h"
#include "support/harness.h"

namespace caldrow {
namespace {

TEST(AutomationCommands, EchoAnswersItsValue) {
    testing::Harness h;
    register_automation_commands(h.dispatcher);
    const Json value = {{"a", Json::array({1, 2.5, nullptr})}};
    auto reply = h.call("automation_echo", {{"value", value}});
    ASSERT_TRUE(reply.ok);
    EXPECT_EQ(reply.value, value);
}

TEST(AutomationCommands, EmitSendsTheBurstFromAThreadInOrder) {
    testing::Harness h;
    register_automation_commands(h.dispatcher);
    auto reply = h.call("automation_emit", {{"event", "pty-data"}, {"count", 50}, {"bytes", 8192}});
    ASSERT_TRUE(reply.ok) << reply.error();
    // The burst may still be arriving when the reply comes back, so its count is awaited before
    // the payloads are read.
    ASSERT_TRUE(h.events.wait_for([](const auto& events) { return events.size() == 50; }));
    const auto events = h.events.named("pty-data");
    ASSERT_EQ(events.size(), 50u);
    for (std::size_t i = 0; i < events.size(); ++i) {
        const Json payload = Json::parse(events[i].payload);
        EXPECT_EQ(payload["id"], "automation");
        EXPECT_EQ(payload["seq"], i);
        // 8192 bytes make 2730 groups of three with two bytes left, so 2731 groups of four
        // characters.
        EXPECT_EQ(payload["data"].get<std::string>().size(), 10924u);  // Base64 of 8 KiB
    }
}

}  // namespace
}  // namespace caldrow
