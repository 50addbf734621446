/*
 * Checks that next_position answers one more than the largest position in a map of records, and 1
 * for an empty map; 3, 7 and 5 give 8.
 */
#include "support/next_position.h"

#include <map>
#include <string>

#include <gtest/gtest.h>

namespace caldrow {
namespace {

// A record with only a position, the field the answer depends on.
struct Placed {
    std::int64_t position = 0;
};

TEST(NextPosition, GoesAfterTheLargestWhateverTheOrder) {
    const std::pair<std::map<std::string, Placed>, std::int64_t> cases[] = {
        {{}, 1},
        {{{"a", {0}}}, 1},
        {{{"a", {3}}, {"b", {7}}, {"c", {5}}}, 8},
        {{{"a", {-5}}, {"b", {-3}}}, -2},  // all below zero: still right after the largest, not 1
        {{{"a", {4}}, {"b", {4}}}, 5},
    };
    for (const auto& [records, next] : cases) EXPECT_EQ(next_position(records), next);
}

}  // namespace
}  // namespace caldrow
