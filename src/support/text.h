#pragma once
// Small text helpers shared by every module.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace caldrow {

// `text` between double quotes, with quotes and backslashes escaped by a backslash and control
// characters written as escapes (\t, \r, \n, \0, else \u{hex}), the way error sentences quote
// values the user gave. Invalid UTF-8 is replaced by U+FFFD first.
std::string debug_quote(std::string_view text);

// `text` between double quotes, escaped as a JSON string: quote, backslash and control
// characters (\b \f \n \r \t, else \u00XX). Invalid UTF-8 is replaced by U+FFFD first.
std::string json_quote(std::string_view text);

// `text` with every invalid UTF-8 sequence replaced by U+FFFD, one per maximal invalid subpart
// (a sequence cut short is one replacement; a stray byte is one each), as other UTF-8 decoders do.
std::string utf8_lossy(std::string_view text);

bool is_valid_utf8(std::string_view text);

// The first `count` characters (Unicode scalar values) of valid UTF-8 `text`; never splits one.
std::string_view utf8_prefix(std::string_view text, std::size_t count);

// A path as text for sentences and answers: its bytes through utf8_lossy.
std::string path_text(const std::filesystem::path& path);

// Unicode white space trimmed from both ends (tab, line feed, vertical tab, form feed,
// carriage return, space, and the other Unicode space characters).
std::string_view trim_unicode(std::string_view text);

// The text split at Unicode white space and joined with single spaces (so also trimmed).
// Expects valid UTF-8 (invalid bytes are kept as they are).
std::string collapse_whitespace(std::string_view text);

// The number of Unicode scalar values of valid UTF-8 text.
std::size_t utf8_length(std::string_view text);
// Whether the code point is Unicode white space.
bool is_unicode_whitespace(char32_t cp);

// Whether the code point is a control character: C0 (U+0000 to U+001F), DEL or C1 (U+0080 to
// U+009F). A terminal acts on them, so text from outside never carries one into it.
bool is_control_character(char32_t cp);
// Whether `text` (invalid UTF-8 read as U+FFFD) holds a control character.
bool has_control_character(std::string_view text);
// `text` (invalid UTF-8 replaced first) without its control characters.
std::string without_control_characters(std::string_view text);

// Unicode lower case of the text (invalid UTF-8 replaced first), for case-insensitive orders.
std::string unicode_lower(std::string_view text);

// The text trimmed as above; none when it is absent or blank.
std::optional<std::string> trimmed_non_blank(const std::optional<std::string>& text);

// A size as a limit is told to the user: "900 bytes", "1 KiB", "1.5 MiB", "32 MiB" (one decimal,
// dropped when it is 0).
std::string byte_size_text(std::uint64_t bytes);

// A size past `limit` as the sentence that refuses it tells it: byte_size_text, or "just over
// 1 MiB" when that would read the same as the limit.
std::string size_over_text(std::uint64_t size, std::uint64_t limit);

// The list without its blank entries (empty or white space only); the others stay as they are.
std::vector<std::string> without_blank(std::vector<std::string> list);

}  // namespace caldrow
