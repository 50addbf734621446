/*
 * Checks the exact text JSON values are written as, both indented and compact. One store is built
 * up and written in each layout, then tables of strings and of doubles go through the same
 * writers. Comparing whole strings means that a change in key order, spacing, escaping or number
 * format fails a test.
 */
#include "support/pretty_json.h"

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>
#include <gtest/gtest.h>

namespace caldrow {
namespace {

TEST(PrettyJson, LayoutIsByteExact) {
    Json store = Json::object();
    store["workspaces"] = Json::array();
    // An empty list or object stays on one line as [] or {}, even in the indented layout.
    EXPECT_EQ(write_pretty(store), "{\n  \"workspaces\": []\n}");

    Json record = Json::object();
    record["id"] = "w1";
    record["cwd"] = nullptr;
    record["envVars"] = Json::object();
    record["mainFraction"] = 0.66;
    record["trackFractions"] = Json::array({1.0, 0.5});
    record["worktree"] = Json::object({{"repo", "/r"}, {"branch", "b"}});
    record["syncShared"] = false;
    record["created_at"] = -5;
    // The record goes into the list already in the store, so the same store is now written with
    // contents. Keys are expected in the order they were added, not sorted.
    store["workspaces"].push_back(record);
    store["repull"] = true;
    EXPECT_EQ(write_pretty(store),
              "{\n"
              "  \"workspaces\": [\n"
              "    {\n"
              "      \"id\": \"w1\",\n"
              "      \"cwd\": null,\n"
              "      \"envVars\": {},\n"
              "      \"mainFraction\": 0.66,\n"
              "      \"trackFractions\": [\n"
              "        1.0,\n"
              "        0.5\n"
              "      ],\n"
              "      \"worktree\": {\n"
              "        \"repo\": \"/r\",\n"
              "        \"branch\": \"b\"\n"
              "      },\n"
              "      \"syncShared\": false,\n"
              "      \"created_at\": -5\n"
              "    }\n"
              "  ],\n"
              "  \"repull\": true\n"
              "}");
    // The same store without white space: order and number forms are unchanged, so 1.0 keeps its
    // fraction here too.
    EXPECT_EQ(write_compact(store),
              R"({"workspaces":[{"id":"w1","cwd":null,"envVars":{},"mainFraction":0.66,"trackFractions":[1.0,0.5],)"
              R"("worktree":{"repo":"/r","branch":"b"},"syncShared":false,"created_at":-5}],"repull":true})");
    EXPECT_EQ(write_pretty(Json::array()), "[]");
    EXPECT_EQ(write_pretty(Json(nullptr)), "null");
    // The two ends of the 64-bit range are written digit for digit; passing through a double would
    // lose the last ones.
    EXPECT_EQ(write_pretty(Json(std::numeric_limits<std::uint64_t>::max())), "18446744073709551615");
    EXPECT_EQ(write_pretty(Json(std::numeric_limits<std::int64_t>::min())), "-9223372036854775808");
}

TEST(PrettyJson, StringEscapes) {
    const std::pair<std::string, std::string> cases[] = {
        {"plain", R"("plain")"},
        {"quote \" and \\", R"("quote \" and \\")"},
        {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
        {std::string("\x00\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\x7f\""},
        {"é ✓ 😀 /", "\"é ✓ 😀 /\""},
        {"bad \xff end", "\"bad \xEF\xBF\xBD end\""},
    };
    for (const auto& [text, written] : cases) {
        EXPECT_EQ(write_compact(Json(text)), written);
        // Keys go through the same escaping as values.
        EXPECT_EQ(write_pretty(Json::object({{text, 1}})), "{\n  " + written + ": 1\n}");
    }
}

TEST(PrettyJson, NumbersInTheirShortestForm) {
    // Whole numbers keep ".0" so that they read back as fractions. The exponent form starts at
    // 1e16 for large values and at 1e-6 for small ones: 1e15 and 0.00001234 are still written out.
    // NaN and infinity have no JSON form and become null.
    const std::pair<double, std::string> cases[] = {
        {1.0, "1.0"},
        {0.66, "0.66"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {-2.5, "-2.5"},
        {0.1 + 0.2, "0.30000000000000004"},
        {1.0 / 3.0, "0.3333333333333333"},
        {123456789.0, "123456789.0"},
        {1e15, "1000000000000000.0"},
        {1e16, "1e16"},
        {1.5e16, "1.5e16"},
        {1e21, "1e21"},
        {1.234e33, "1.234e33"},
        {0.0001, "0.0001"},
        {0.00001234, "0.00001234"},
        {0.000001, "1e-6"},
        {1.5e-7, "1.5e-7"},
        {5e-324, "5e-324"},
        {1.7976931348623157e308, "1.7976931348623157e308"},
        {std::nan(""), "null"},
        {std::numeric_limits<double>::infinity(), "null"},
    };
    for (const auto& [value, written] : cases) {
        EXPECT_EQ(write_compact(Json(value)), written) << written;
    }
}

}  // namespace
}  // namespace caldrow
