/*
 * Turns a Json value into text by one recursive walk that appends to a single string. Writer
 * handles containers and layout, and hands strings and fractions to write_string and write_double.
 * Pretty and compact output share that walk and differ only in the white space, so a change to
 * number or string rules reaches both. json_quote uses the string rules alone.
 */
#include "support/pretty_json.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "support/text.h"

namespace caldrow {
namespace {

// Shortest decimal digits that read back to `value` (positive, finite, non-zero), written the
// way the data files have always had them: plain decimals for a decimal point position from -4
// to 16, else "d.ddde<exp>"; a whole number keeps ".0".
void write_double(std::string& out, double value) {
    // JSON has no form for NaN or infinity. They must leave here, since the code below relies on
    // an exponent being present in the digits.
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    // signbit rather than a comparison with zero, so that negative zero keeps its sign and comes
    // out as "-0.0".
    if (std::signbit(value)) {
        out += '-';
        value = -value;
    }
    if (value == 0) {
        out += "0.0";
        return;
    }
    char buffer[64];
    // Without a precision, to_chars gives the fewest digits that read back exactly: 1500 becomes
    // "1.5e+03", which splits into digits "15" and exponent 3.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    const std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
    const auto e = text.find('e');
    std::string digits;
    for (const char c : text.substr(0, e)) {
        if (c != '.') digits += c;
    }
    const int exponent = std::atoi(std::string(text.substr(e + 1)).c_str());
    // value = 0.digits × 10^point
    const int length = static_cast<int>(digits.size());
    // The digits are read as a fraction after "0.", hence one more than the exponent: 1500 is 0.15
    // × 10^4, so point is 4.
    const int point = exponent + 1;

    // Whole numbers: "15" with point 4 gets two zeros and ".0", giving "1500.0". 1e15 has point 16
    // and still lands here; 1e16 has 17 and is written "1e16".
    if (length <= point && point <= 16) {
        out += digits;
        out.append(static_cast<std::size_t>(point - length), '0');
        out += ".0";
    } else if (0 < point && point <= 16) {
        // The decimal point falls inside the digits: "125" with point 2 gives "12.5".
        out.append(digits, 0, static_cast<std::size_t>(point));
        out += '.';
        out.append(digits, static_cast<std::size_t>(point));
    } else if (-5 < point && point <= 0) {
        // Below one: 0.00015 has digits "15" and point -3, so three zeros go in front. 1e-5 (point
        // -4) is the last power of ten written this way; 1e-6 takes the exponent form.
        out += "0.";
        out.append(static_cast<std::size_t>(-point), '0');
        out += digits;
    } else {
        out += digits[0];
        if (length > 1) {
            out += '.';
            out.append(digits, 1);
        }
        out += 'e';
        out += std::to_string(point - 1);
    }
}

void write_string(std::string& out, const std::string& raw) {
    static constexpr char hex[] = "0123456789abcdef";
    // Repaired before escaping, so the output is valid UTF-8 even when the value holds broken
    // bytes.
    const std::string text = is_valid_utf8(raw) ? raw : utf8_lossy(raw);
    out += '"';
    for (const char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                // The cast matters where char is signed: bytes of a multi-byte character would be
                // negative there and get escaped as control characters.
                if (static_cast<unsigned char>(c) < 0x20) {
                    out += "\\u00";
                    out += hex[(c >> 4) & 0xF];
                    out += hex[c & 0xF];
                } else {
                    out += c;
                }
        }
    }
    out += '"';
}

class Writer {
public:
    explicit Writer(bool pretty) : pretty_(pretty) {}

    // `depth` is the level of the value itself: its members are indented one level further, and
    // its closing bracket returns to `depth`.
    void value(const Json& v, std::size_t depth) {
        switch (v.type()) {
            case Json::value_t::object: {
                if (v.empty()) {
                    out += "{}";
                    return;
                }
                out += '{';
                bool first = true;
                for (const auto& [key, item] : v.items()) {
                    separate(first, depth + 1);
                    write_string(out, key);
                    out += pretty_ ? ": " : ":";
                    value(item, depth + 1);
                }
                close(depth, '}');
                return;
            }
            case Json::value_t::array: {
                if (v.empty()) {
                    out += "[]";
                    return;
                }
                out += '[';
                bool first = true;
                for (const auto& item : v) {
                    separate(first, depth + 1);
                    value(item, depth + 1);
                }
                close(depth, ']');
                return;
            }
            case Json::value_t::string: write_string(out, v.get_ref<const std::string&>()); return;
            case Json::value_t::boolean: out += v.get<bool>() ? "true" : "false"; return;
            case Json::value_t::number_integer: out += std::to_string(v.get<std::int64_t>()); return;
            case Json::value_t::number_unsigned: out += std::to_string(v.get<std::uint64_t>()); return;
            case Json::value_t::number_float: write_double(out, v.get<double>()); return;
            // Null itself, and the library's kinds that have no JSON text, such as binary.
            default: out += "null"; return;
        }
    }

    std::string out;

private:
    // Writes the comma before an item instead of after it, so none trails the last one; `first`
    // belongs to the caller's loop and is cleared here.
    void separate(bool& first, std::size_t depth) {
        if (!first) out += ',';
        first = false;
        if (pretty_) {
            out += '\n';
            out.append(depth * 2, ' ');
        }
    }
    void close(std::size_t depth, char bracket) {
        if (pretty_) {
            out += '\n';
            out.append(depth * 2, ' ');
        }
        out += bracket;
    }

    bool pretty_;
};

}  // namespace

std::string write_pretty(const Json& value) {
    Writer writer(true);
    writer.value(value, 0);
    // A member isn't moved implicitly on return; without the move the whole text would be copied.
    return std::move(writer.out);
}

std::string write_compact(const Json& value) {
    Writer writer(false);
    writer.value(value, 0);
    return std::move(writer.out);
}

std::string json_quote(std::string_view text) {
    std::string out;
    write_string(out, std::string(text));
    return out;
}

}  // namespace caldrow
