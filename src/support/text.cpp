/*
 * Decodes UTF-8 by hand and builds the text helpers on that: checking, repairing, quoting,
 * trimming, counting, lower-casing and wording sizes. decode reports a bad sequence as length 0,
 * and each caller chooses what that means: refuse, replace, keep the byte or stop. Helpers that
 * need well-formed input run it through utf8_lossy first, so their loops can step by the decoded
 * length. Counting and cutting skip decoding and look only for bytes that start a character. No
 * state is kept between calls.
 */
#include "support/text.h"

#include <glib.h>

#include <cstdint>

#include <fmt/core.h>

namespace caldrow {
namespace {

// Decodes one UTF-8 sequence at `text[i]`; answers the code point and its length, or length 0
// for an invalid sequence.
std::pair<char32_t, std::size_t> decode(std::string_view text, std::size_t i) {
    // char may be signed, so bytes are widened as unsigned; otherwise the comparisons below would
    // see negative values.
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    if (lead < 0x80) return {lead, 1};
    std::size_t length;
    char32_t cp;
    char32_t min;
    // min is the smallest code point that needs this many bytes, kept to refuse overlong forms: C0
    // 80 decodes to 0, below 0x80.
    if ((lead & 0xE0) == 0xC0) { length = 2; cp = lead & 0x1F; min = 0x80; }
    else if ((lead & 0xF0) == 0xE0) { length = 3; cp = lead & 0x0F; min = 0x800; }
    else if ((lead & 0xF8) == 0xF0) { length = 4; cp = lead & 0x07; min = 0x10000; }
    else return {0, 0};
    if (i + length > text.size()) return {0, 0};
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return {0, 0};
        // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
        cp = (cp << 6) | (byte(i + k) & 0x3F);
    }
    // Surrogates and values past U+10FFFF fit the bit pattern but are not valid scalar values.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {0, 0};
    return {cp, length};
}

// The length of the invalid sequence at `text[i]` that one U+FFFD replaces: the longest start
// of a well-formed sequence found there, at least one byte (the Unicode "maximal subpart").
std::size_t invalid_length(std::string_view text, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    std::size_t length;
    // Only the second byte's range depends on the lead. The narrowed limits shut out overlong
    // forms (E0, F0), surrogates (ED) and values past U+10FFFF (F4).
    unsigned char low = 0x80, high = 0xBF;  // range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 1;
    }
    std::size_t n = 1;
    while (n < length && i + n < text.size()) {
        const unsigned char b = byte(i + n);
        const bool fits = n == 1 ? (b >= low && b <= high) : (b >= 0x80 && b <= 0xBF);
        if (!fits) break;
        ++n;
    }
    // E2 82 followed by "x" gives 2, so one replacement; ED A0 80 gives 1 at each byte, so three.
    return n;
}

bool is_unicode_space(char32_t cp) {
    switch (cp) {
        case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
        case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
            return true;
        default:
            return cp >= 0x2000 && cp <= 0x200A;
    }
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        auto [cp, length] = decode(text, i);
        if (length == 0) return false;
        i += length;
    }
    return true;
}

std::string utf8_lossy(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        auto [cp, length] = decode(text, i);
        if (length == 0) {
            out += "\xEF\xBF\xBD";
            // invalid_length is at least 1, so the loop moves forward on bad input too.
            i += invalid_length(text, i);
        } else {
            out.append(text.substr(i, length));
            i += length;
        }
    }
    return out;
}

std::string debug_quote(std::string_view raw) {
    const std::string text = utf8_lossy(raw);
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size();) {
        // The text is already repaired, so length is not 0 here and the step at the end of the
        // loop makes progress.
        auto [cp, length] = decode(text, i);
        switch (cp) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            case '\n': out += "\\n"; break;
            case 0: out += "\\0"; break;
            default:
                if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) {
                    out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(cp));
                } else {
                    out.append(text, i, length);
                }
        }
        i += length;
    }
    out += '"';
    return out;
}

bool is_unicode_whitespace(char32_t cp) { return is_unicode_space(cp); }

// A space is only remembered when seen and written before the next kept character, so white space
// at either end vanishes: "  a \t b " becomes "a b".
std::string collapse_whitespace(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool pending_space = false;
    for (std::size_t i = 0; i < text.size();) {
        auto [cp, length] = decode(text, i);
        const bool space = length > 0 && is_unicode_space(cp);
        // An invalid byte counts as one character that is not white space.
        if (length == 0) length = 1;
        if (space) {
            pending_space = !out.empty();
        } else {
            if (pending_space) out += ' ';
            pending_space = false;
            out.append(text, i, length);
        }
        i += length;
    }
    return out;
}

std::size_t utf8_length(std::string_view text) {
    std::size_t count = 0;
    // Bytes of the form 10xxxxxx continue a character; counting all others counts the characters.
    for (char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return count;
}

std::string_view utf8_prefix(std::string_view text, std::size_t count) {
    std::size_t seen = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            // Cutting at the start of the character after the last wanted one keeps that one's
            // continuation bytes. With count 1, C3 A9 61 is cut after two bytes.
            if (seen == count) return text.substr(0, i);
            ++seen;
        }
    }
    return text;
}

std::string_view trim_unicode(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        auto [cp, length] = decode(text, begin);
        if (length == 0 || !is_unicode_space(cp)) break;
        begin += length;
    }
    std::size_t end = text.size();
    while (end > begin) {
        // Step back to the start of the last code point.
        std::size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        auto [cp, length] = decode(text, start);
        // The decoded character must end exactly at end. In a space followed by a stray 80 the
        // step back lands on the space, which covers one byte of two, so trimming stops.
        if (length == 0 || start + length != end || !is_unicode_space(cp)) break;
        end = start;
    }
    // The result is a view into the caller's text and must not outlive it.
    return text.substr(begin, end - begin);
}

std::string path_text(const std::filesystem::path& path) { return utf8_lossy(path.native()); }

std::optional<std::string> trimmed_non_blank(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    const auto trimmed = trim_unicode(*text);
    if (trimmed.empty()) return std::nullopt;
    // Copied, because the view points into the argument's string.
    return std::string(trimmed);
}

std::vector<std::string> without_blank(std::vector<std::string> list) {
    // Trimming serves only the test; kept entries retain their outer white space.
    std::erase_if(list, [](const std::string& s) { return trim_unicode(s).empty(); });
    return list;
}

bool is_control_character(char32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F); }

namespace {

// The byte length of the control character at `at` of valid UTF-8 `text`, 0 when none is there.
std::size_t control_at(std::string_view text, std::size_t at) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte < 0x80) return is_control_character(byte) ? 1 : 0;
    if (byte == 0xC2 && at + 1 < text.size()) {
        const auto next = static_cast<unsigned char>(text[at + 1]);
        // After lead C2 the second byte equals the code point: C2 85 is U+0085. From C2 A0 on the
        // characters are printable or spaces and stay.
        if (is_control_character(next)) return 2;  // U+0080 to U+009F
    }
    return 0;
}

}  // namespace

bool has_control_character(std::string_view text) {
    const std::string valid = utf8_lossy(text);
    // Stepping by single bytes is sound in valid UTF-8: a continuation byte is neither below 0x80
    // nor C2, so control_at answers 0 inside a character.
    for (std::size_t at = 0; at < valid.size(); ++at) {
        if (control_at(valid, at)) return true;
    }
    return false;
}

std::string without_control_characters(std::string_view text) {
    const std::string valid = utf8_lossy(text);
    std::string out;
    out.reserve(valid.size());
    for (std::size_t at = 0; at < valid.size();) {
        if (const auto length = control_at(valid, at)) {
            at += length;
        } else {
            out += valid[at++];
        }
    }
    return out;
}

std::string unicode_lower(std::string_view text) {
    std::string valid = utf8_lossy(text);
    // GLib expects valid UTF-8, hence the repair first. It returns a new buffer that must be
    // released with g_free.
    gchar* lowered = g_utf8_strdown(valid.data(), static_cast<gssize>(valid.size()));
    std::string out(lowered ? lowered : "");
    g_free(lowered);
    return out;
}

std::string byte_size_text(std::uint64_t bytes) {
    if (bytes < 1024) return fmt::format("{} bytes", bytes);
    const char* unit = "KiB";
    double value = static_cast<double>(bytes) / 1024;
    // Division stops at the first unit with a value below 1024, so 1572864 bytes pass 1536 KiB and
    // become 1.5 MiB. GiB is the last unit, and larger sizes just give larger numbers.
    for (const char* next : {"MiB", "GiB"}) {
        if (value < 1024) break;
        value /= 1024;
        unit = next;
    }
    std::string number = fmt::format("{:.1f}", value);
    if (number.ends_with(".0")) number.resize(number.size() - 2);
    return fmt::format("{} {}", number, unit);
}

std::string size_over_text(std::uint64_t size, std::uint64_t limit) {
    std::string text = byte_size_text(size);
    // Compares the rounded wording, not the sizes: one byte over 1 MiB also reads "1 MiB". The
    // caller must already know that size exceeds limit, since equal sizes get "just over" too.
    return text == byte_size_text(limit) ? "just over " + text : text;
}

}  // namespace caldrow
