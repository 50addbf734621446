#include "support/json_salvage.h"

#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

namespace caldrow {
namespace {

TEST(JsonSalvage, KeepsWhatReadsOnItsOwn) {
    struct Case {
        std::string text;
        std::string kept;  // the salvaged value, as JSON text
    };
    const Case cases[] = {
        // Cut: the records before the cut stay, the one cut short goes.
        {R"({"a":[1,{"x":2},{"x":3)", R"({"a":[1,{"x":2}]})"},
        {R"({"a":[1,2],"b":{"c":1},"d":[3,"fo)", R"({"a":[1,2],"b":{"c":1},"d":[3]})"},
        {R"({"a":[1,2],"b":tru)", R"({"a":[1,2]})"},
        {R"({"a":[1,2],"b":12)", R"({"a":[1,2]})"},  // a number the text ends in may be cut
        {R"({"a":[1,2],"b)", R"({"a":[1,2]})"},
        // A record that doesn't read is left out; its neighbours' bounds are still known.
        {"{\"a\":[{\"n\":\"x\"},{\"n\":\"\xff\"},{\"n\":\"z\"}]}", R"({"a":[{"n":"x"},{"n":"z"}]})"},
        {R"({"a":[1,nope,3],"b":2})", R"({"a":[1,3],"b":2})"},
        {"{\"a\":[1],\"b\":{\"n\":\"\xff\"},\"c\":3}", R"({"a":[1],"c":3})"},
        // Quotes and brackets inside strings are text.
        {R"({"a":["]\"[",{"s":"}{"}]})", R"({"a":["]\"[",{"s":"}{"}]})"},
        // Text after the value is ignored; a key given twice keeps its later value.
        {R"({"a":[1],"a":[2]} trailing)", R"({"a":[2]})"},
        // Where the structure breaks, the walk ends.
        {R"({"a":[1,2} ,"b":1})", R"({"a":[1,2]})"},
        {R"({"a":[1 2],"b":1})", R"({"a":[1]})"},
        {R"({"a" [1]})", R"({})"},
        // A top-level array keeps its elements up to the first that doesn't read, its own lists
        // element by element.
        {R"([[1,x,3],{"k":1},oops,{"k":2}])", R"([[1,3],{"k":1}])"},
        {R"([[1,2],[3,4)", R"([[1,2],[3]])"},
        // Nothing opens.
        {"", "null"},
        {"   ", "null"},
        {"42", "null"},
        {"\"text\"", "null"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(salvage_json(c.text).dump(), Json::parse(c.kept).dump()) << c.text;
    }
}

TEST(JsonSalvage, NestingDeeperThanTheReadersAllowEndsTheWalk) {
    const std::string deep = std::string(200, '[') + std::string(200, ']');
    EXPECT_EQ(salvage_json(R"({"a":[1,)" + deep + R"(,2],"b":1})").dump(), R"({"a":[1]})");
    // Within the limit, a nested value is one element like any other.
    const std::string nested = std::string(100, '[') + std::string(100, ']');
    EXPECT_EQ(salvage_json(R"({"a":[)" + nested + "]}")["a"].size(), 1u);
}

}  // namespace
}  // namespace caldrow
