/*
 * Checks which ids are accepted and the exact sentence a refused one gets.
 */
#include "support/ids.h"

#include <string>

#include <gtest/gtest.h>

namespace caldrow {
namespace {

TEST(Ids, TheIdentifierRule) {
    const std::string longest(128, 'a');
    // The list holds C strings, hence c_str(); each is copied into a std::string for the call. At
    // 128 characters the longest id still passes, and the 129 below is one too many.
    for (const std::string id : {"a", "Z9", "ab12-cd_34", "-", "_", longest.c_str()}) {
        EXPECT_TRUE(is_valid_id(id)) << id;
    }
    const std::string too_long(129, 'a');
    for (const std::string id : {"", "a/b", "a b", "a.b", "é", "a\n", too_long.c_str()}) {
        EXPECT_FALSE(is_valid_id(id)) << id;
    }
    // The explicit length keeps the NUL inside the id. As a plain literal it would end at "a",
    // which is valid.
    EXPECT_FALSE(is_valid_id(std::string("a\0b", 3)));
}

TEST(Ids, RefusalQuotesTheIdLikeTheRestOfTheSentences) {
    EXPECT_EQ(check_id("workspace", "ab-12").value(), "ab-12");
    const struct {
        std::string kind, id, sentence;
    } cases[] = {
        {"workspace", "../x", R"(invalid workspace id: "../x")"},
        {"session", "", R"(invalid session id: "")"},
        {"snippet", "say \"hi\"\\", R"(invalid snippet id: "say \"hi\"\\")"},
        {"workspace", "a\nb\tc", R"(invalid workspace id: "a\nb\tc")"},
        {"workspace", "\x01", R"(invalid workspace id: "\u{1}")"},
        {"workspace", "x\xff", "invalid workspace id: \"x\xEF\xBF\xBD\""},
    };
    for (const auto& c : cases) {
        auto result = check_id(c.kind, c.id);
        ASSERT_FALSE(result) << c.id;
        EXPECT_EQ(result.error().message, c.sentence);
        // The refusal and the sentence built directly must agree.
        EXPECT_EQ(invalid_id_sentence(c.kind, c.id), c.sentence);
    }
}

}  // namespace
}  // namespace caldrow
