#include "support/text.h"

#include <gtest/gtest.h>

namespace caldrow {
namespace {

TEST(Text, DebugQuote) {
    const std::pair<std::string, std::string> cases[] = {
        {"plain", R"("plain")"},
        {"a\"b\\c", R"("a\"b\\c")"},
        {"\t\r\n", R"("\t\r\n")"},
        {std::string("\0", 1), R"("\0")"},
        {"\x1b[0m", R"("\u{1b}[0m")"},
        {"\x7f", R"("\u{7f}")"},
        {"é ✓", "\"é ✓\""},
        {"bad\xff", "\"bad\xEF\xBF\xBD\""},
    };
    for (const auto& [text, quoted] : cases) EXPECT_EQ(debug_quote(text), quoted);
}

TEST(Text, Utf8Validity) {
    for (const std::string text : {"", "abc", "é", "\xF0\x9F\x98\x80", "\xEF\xBF\xBF"}) {
        EXPECT_TRUE(is_valid_utf8(text)) << text;
        EXPECT_EQ(utf8_lossy(text), text);
    }
    const std::pair<std::string, std::string> invalid[] = {
        {"\xff", "\xEF\xBF\xBD"},
        {"a\xC0\xAF", "a\xEF\xBF\xBD\xEF\xBF\xBD"},          // overlong "/"
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // encoded surrogate
        {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // past U+10FFFF
        {"\xE2\x82", "\xEF\xBF\xBD"},                          // cut short: one replacement
        {"\xF0\x9F\x98x\x80", "\xEF\xBF\xBDx\xEF\xBF\xBD"},        // broken, then a stray byte
    };
    for (const auto& [text, lossy] : invalid) {
        EXPECT_FALSE(is_valid_utf8(text));
        EXPECT_EQ(utf8_lossy(text), lossy);
    }
}

TEST(Text, TrimUnicode) {
    const std::pair<std::string, std::string> cases[] = {
        {"  id\n", "id"},
        {"\t\v\f\r x y \r\n", "x y"},
        {"\xC2\xA0\xE2\x80\x83id\xE3\x80\x80", "id"},  // no-break, em and ideographic spaces
        {" \n ", ""},
        {"", ""},
        {"\xE2\x80\x8B" "id", "\xE2\x80\x8B" "id"},  // a zero-width space is not white space
        {"id\xff ", "id\xff"},
    };
    for (const auto& [text, trimmed] : cases) EXPECT_EQ(trim_unicode(text), trimmed);
}

TEST(Text, WithoutBlankDropsOnlyBlankEntries) {
    const std::vector<std::string> given = {"web", "", " \t", "\xC2\xA0", " prod ", "\xE2\x80\x8B"};
    // Kept entries stay as written (not trimmed); a zero-width space is not white space.
    const std::vector<std::string> kept = {"web", " prod ", "\xE2\x80\x8B"};
    EXPECT_EQ(without_blank(given), kept);
    EXPECT_TRUE(without_blank({}).empty());
}

TEST(Text, ControlCharactersAreFoundAndLeftOut) {
    struct Case {
        std::string text, without;
    } cases[] = {
        {"Web", "Web"},
        {"ws\x1b]52;c;aGVsbG8=\x07", "ws]52;c;aGVsbG8="},  // an OSC 52 clipboard write
        {"a\tb\nc\rd", "abcd"},
        {"del\x7f", "del"},
        {"c1 \xC2\x9B" "31m \xC2\x9D" "52", "c1 31m 52"},  // CSI and OSC as C1 characters
        {"caf\xC3\xA9 \xC2\xA0 \xE2\x80\x8B", "caf\xC3\xA9 \xC2\xA0 \xE2\x80\x8B"},  // é, no-break and zero-width spaces stay
    };
    for (const auto& [text, without] : cases) {
        EXPECT_EQ(has_control_character(text), text != without) << debug_quote(text);
        EXPECT_EQ(without_control_characters(text), without) << debug_quote(text);
    }
    EXPECT_TRUE(has_control_character(std::string("nul\0", 4)));
    EXPECT_FALSE(has_control_character("\x9B"));  // a stray byte is no character: it reads as U+FFFD
}

TEST(Text, ByteSizesReadAsLimitsAreTold) {
    const std::pair<std::uint64_t, const char*> cases[] = {
        {0, "0 bytes"},          {1023, "1023 bytes"},      {1024, "1 KiB"},
        {1536, "1.5 KiB"},       {1u << 20, "1 MiB"},       {(1u << 20) + (1u << 19), "1.5 MiB"},
        {32u << 20, "32 MiB"},   {39'530'000, "37.7 MiB"},  {5ull << 30, "5 GiB"},
    };
    for (const auto& [bytes, text] : cases) EXPECT_EQ(byte_size_text(bytes), text) << bytes;
    EXPECT_EQ(size_over_text((1u << 20) + 1, 1u << 20), "just over 1 MiB");
    EXPECT_EQ(size_over_text(4u << 20, 1u << 20), "4 MiB");
}

}  // namespace
}  // namespace caldrow
