/*
 * Throws out of a held slot five times on a gate of three; a slot kept after one throw would make
 * the next pass count 2.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "claude_status/probe_gate.h"

namespace caldrow {
namespace {

TEST(ProbeGate, ChecksThatThrowGiveTheirSlotsBack) {
    ProbeGate gate(3);
    for (int i = 0; i < 5; ++i) {
        EXPECT_THROW(
            {
                ProbeGate::Slot slot(gate);
                EXPECT_EQ(gate.running(), 1);
                throw std::runtime_error("the check died");
            },
            std::runtime_error);
        EXPECT_EQ(gate.running(), 0);
    }
}

}  // namespace
}  // namespace caldrow
