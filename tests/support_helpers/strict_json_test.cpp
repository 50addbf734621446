/*
 * Checks the strict JSON reader, its lenient variant and the FieldReader that fills structs from
 * parsed values. Text first goes through parse_strict, which refuses it with a sentence and a
 * position or gives a Json value. A struct's read function then passes that value to FieldReader,
 * which names each field with its target and ends in a reason, or nullopt when all is well. The
 * two struct types here exist to try the kinds of field it handles, and the sentences of both
 * stages are compared word for word.
 */
#include "support/strict_json.h"

#include <nlohmann/json.hpp>
#include <gtest/gtest.h>

#include "support/json_read.h"

namespace caldrow {
namespace {

TEST(StrictJson, ReadsValuesKeepingIntegersApartFromFractions) {
    auto value = parse_strict(R"( {"a": 1, "b": 1.0, "c": -5, "d": 18446744073709551615, "e": 1e2,
                                  "f": "é\u00e9\ud83d\ude00", "g": [true, null], "h": {}} )");
    ASSERT_TRUE(value) << value.error().message;
    const Json& v = *value;
    EXPECT_TRUE(v["a"].is_number_integer());
    EXPECT_TRUE(v["b"].is_number_float());
    EXPECT_EQ(v["c"].get<std::int64_t>(), -5);
    // This is the largest unsigned 64-bit value, too large for a signed one, and it must stay
    // exact.
    EXPECT_TRUE(v["d"].is_number_unsigned());
    // An exponent makes a number a fraction even when its value, here 100, is whole.
    EXPECT_TRUE(v["e"].is_number_float());
    EXPECT_EQ(v["f"].get<std::string>(), "éé\xF0\x9F\x98\x80");
    EXPECT_EQ(v["g"], Json::array({true, nullptr}));
    // Key order is the file's order.
    std::string keys;
    // Each key is a single letter, so joining them shows the order.
    for (const auto& [key, _] : v.items()) keys += key;
    EXPECT_EQ(keys, "abcdefgh");
    // An integer too large for 64 bits becomes a fraction, as in other JSON readers.
    EXPECT_TRUE(parse_strict("18446744073709551616")->is_number_float());
}

TEST(StrictJson, RefusalsNameTheFaultAndItsPosition) {
    const std::pair<std::string, std::string> cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"   \n", "EOF while parsing a value at line 2 column 0"},
        {"{\n  \"id\": 1,\n  \"id\": 2\n}", "duplicate field `id` at line 3 column 6"},
        {R"({"a": {"x": 1, "x": 1}})", "duplicate field `x` at line 1 column 18"},
        {"{} x", "trailing characters at line 1 column 4"},
        {"{}{}", "trailing characters at line 1 column 3"},
        {"[1] [2]", "trailing characters at line 1 column 5"},
        {"{\"a\": 1", "EOF while parsing an object at line 1 column 7"},
        {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
        {"[1, 2", "EOF while parsing a list at line 1 column 5"},
        {"\"abc", "EOF while parsing a string at line 1 column 4"},
        {"[1,]", "trailing comma at line 1 column 4"},
        {"{\"a\": 1,}", "trailing comma at line 1 column 9"},
        {"{\"a\" 1}", "expected `:` at line 1 column 6"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
        {"{\"a\": 1 \"b\": 2}", "expected `,` or `}` at line 1 column 11"},
        {"{1: 2}", "key must be a string at line 1 column 2"},
        {"x", "expected value at line 1 column 1"},
        {"[tru]", "expected ident at line 1 column 5"},
        {"-", "EOF while parsing a value at line 1 column 1"},
        {"[-x]", "invalid number at line 1 column 3"},
        {"[1e999]", "number out of range at line 1 column 6"},
        {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        {R"("\x")", "invalid escape at line 1 column 3"},
        {R"("\u12")", "invalid escape at line 1 column 6"},
        {R"("\ud800")", "lone leading surrogate in hex escape at line 1 column 8"},
        {"\"a\xff\"", "invalid unicode code point at line 1 column 3"},
        {"\"\xc0\xaf\"", "invalid unicode code point at line 1 column 2"},
        {"[\xff]", "expected value at line 1 column 2"},
        {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
        {"{\"a\": 1} // note", "trailing characters at line 1 column 10"},
    };
    for (const auto& [text, sentence] : cases) {
        auto value = parse_strict(text);
        // Stops the test at the first text that is accepted, since there would be no error to
        // read.
        ASSERT_FALSE(value) << text;
        EXPECT_EQ(value.error().message, sentence) << text;
    }
}

TEST(StrictJson, NestingIsBounded) {
    // 128 levels are the most allowed.
    EXPECT_TRUE(parse_strict(std::string(128, '[') + std::string(128, ']')));
    auto deep = parse_strict(std::string(100000, '['));
    ASSERT_FALSE(deep);
    // The 129th bracket is refused where it stands, so the depth reached doesn't grow with the
    // length of the text.
    EXPECT_EQ(deep.error().message, "recursion limit exceeded at line 1 column 129");
}

// Only the rule on repeated keys is relaxed; text after the value and bytes that aren't UTF-8 are
// refused as in strict reading.
TEST(StrictJson, LenientReadingKeepsTheLaterOfTwoKeys) {
    auto value = parse_lenient(R"({"id": 1, "id": 2})");
    ASSERT_TRUE(value);
    EXPECT_EQ(*value, Json::parse(R"({"id": 2})"));
    EXPECT_FALSE(parse_lenient("{} x"));
    EXPECT_FALSE(parse_lenient("\"\xff\""));
}

// Nested inside Record, to show that a struct with its own read function can be a field of
// another.
struct Tree {
    std::string repo;
    std::string branch;
    // The text "struct Tree" is what a refusal says was expected when the value isn't an object.
    static Reason read(const Json& v, Tree& out) {
        return FieldReader(v, "struct Tree").required("repo", out.repo).required("branch", out.branch).reason();
    }
};

// Has a field of each kind under test. Only id and created_at are required; the others keep the
// values given here when their key is absent.
struct Record {
    std::string id;
    std::int64_t created_at = 0;
    std::int64_t position = 0;
    // Not zero, so that a default left alone can be told from a field that was reset.
    std::uint32_t count = 7;
    double fraction = 0.66;
    bool shared = false;
    std::optional<std::string> group;
    std::map<std::string, std::string> env;
    std::vector<double> tracks;
    std::optional<Tree> tree;
    // Optional around a list, so that a missing key and an empty list stay different.
    std::optional<std::vector<std::string>> patterns;

    // Fills r field by field and answers nullopt on success. The keys are matched by these
    // strings, so renaming a member doesn't change the JSON.
    static Reason read(const Json& v, Record& r) {
        return FieldReader(v, "struct Record")
            .required("id", r.id)
            .required("created_at", r.created_at)
            .optional("position", r.position)
            .optional("count", r.count)
            .optional("fraction", r.fraction)
            .optional("shared", r.shared)
            .optional("group", r.group)
            .optional("env", r.env)
            .optional("tracks", r.tracks)
            .optional("tree", r.tree)
            .optional("patterns", r.patterns)
            .reason();
    }
};

TEST(StrictJson, FieldReaderDefaultsAndTypes) {
    Record r;
    // The unknown key "extra" is passed over without an error.
    ASSERT_EQ(Record::read(*parse_strict(R"({"id": "w1", "created_at": -3, "extra": [1]})"), r), std::nullopt);
    EXPECT_EQ(r.id, "w1");
    EXPECT_EQ(r.created_at, -3);
    EXPECT_EQ(r.position, 0);
    EXPECT_EQ(r.count, 7u);
    EXPECT_DOUBLE_EQ(r.fraction, 0.66);
    EXPECT_FALSE(r.group || r.tree || r.patterns);

    Record full;
    ASSERT_EQ(Record::read(*parse_strict(R"({"id": "w2", "created_at": 9223372036854775807, "position": 4,
        "fraction": 1, "shared": true, "group": null, "env": {"A": "1"}, "tracks": [0.5, 2],
        "tree": {"repo": "/r", "branch": "b"}, "patterns": []})"), full), std::nullopt);
    // The largest value that fits; one more is refused in the sentences below.
    EXPECT_EQ(full.created_at, INT64_MAX);
    EXPECT_DOUBLE_EQ(full.fraction, 1.0);  // an integer is a number too
    EXPECT_TRUE(full.shared);
    // null is accepted for a std::optional field and means none. For a plain field such as
    // position it is refused, even though the key may be left out.
    EXPECT_FALSE(full.group);
    EXPECT_EQ(full.env.at("A"), "1");
    // The whole number 2 is taken as 2.0 inside a list too.
    EXPECT_EQ(full.tracks, (std::vector<double>{0.5, 2.0}));
    ASSERT_TRUE(full.tree);
    EXPECT_EQ(full.tree->branch, "b");
    ASSERT_TRUE(full.patterns);  // an empty list is not the same as none
    EXPECT_TRUE(full.patterns->empty());
}

TEST(StrictJson, FieldReaderSentences) {
    // "Invalid type" means the wrong kind of value, "invalid value" the right kind out of range.
    // So 1.0 is the wrong type for an i64 although it is whole, while 9223372036854775808 is an
    // integer one past the largest i64. Faults inside env or tree are told without naming the
    // outer field: a tree without its branch reads just "missing field `branch`".
    const std::pair<std::string, std::string> cases[] = {
        {R"([])", "invalid type: sequence, expected struct Record"},
        {R"({"created_at": 1})", "missing field `id`"},
        {R"({"id": 5, "created_at": 1})", "invalid type: integer `5`, expected a string"},
        {R"({"id": "x"})", "missing field `created_at`"},
        {R"({"id": "x", "created_at": 1.5})", "invalid type: floating point `1.5`, expected i64"},
        {R"({"id": "x", "created_at": 1.0})", "invalid type: floating point `1.0`, expected i64"},
        {R"({"id": "x", "created_at": 9223372036854775808})",
         "invalid value: integer `9223372036854775808`, expected i64"},
        {R"({"id": "x", "created_at": 1, "position": null})", "invalid type: null, expected i64"},
        {R"({"id": "x", "created_at": 1, "count": -1})", "invalid value: integer `-1`, expected u32"},
        {R"({"id": "x", "created_at": 1, "fraction": "1"})", "invalid type: string \"1\", expected f64"},
        {R"({"id": "x", "created_at": 1, "shared": 1})", "invalid type: integer `1`, expected a boolean"},
        {R"({"id": "x", "created_at": 1, "env": {"A": 1}})", "invalid type: integer `1`, expected a string"},
        {R"({"id": "x", "created_at": 1, "env": []})", "invalid type: sequence, expected a map"},
        {R"({"id": "x", "created_at": 1, "tracks": {}})", "invalid type: map, expected a sequence"},
        {R"({"id": "x", "created_at": 1, "tree": {"repo": "/r"}})", "missing field `branch`"},
        {R"({"id": "x", "created_at": 1, "tree": true})", "invalid type: boolean `true`, expected struct Tree"},
    };
    for (const auto& [text, sentence] : cases) {
        // A new record for each text, so nothing an earlier one filled in carries over.
        Record r;
        // Each text must be valid JSON, because the parsed value is used without a check; the
        // fault under test lies in the fields.
        EXPECT_EQ(Record::read(*parse_strict(text), r), sentence) << text;
    }
}

}  // namespace
}  // namespace caldrow
