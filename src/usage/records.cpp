/*
 * Turns transcript lines into counted replies and prices them. A line given to
 * UsageLineRules::accept passes a cheap text search, is parsed in place and read into entry_ by
 * nested readers that share read_members, and is then kept or dropped by type, model, earlier
 * sightings and usage. A member of the wrong type or a repeated known key rejects the whole line,
 * while unknown keys are ignored. The parser, the entry and the seen set live as long as the rules
 * object, so one object must serve one folder.
 */
#include "usage/records.h"

#include <cstring>

#include <simdjson.h>

namespace caldrow {
namespace {

// accept lets simdjson read past the end of the line instead of copying it, so the promised
// padding must cover what the library needs.
static_assert(kLinePadding >= simdjson::SIMDJSON_PADDING);

using simdjson::dom::element;
using simdjson::dom::element_type;

// A line that can't be an "assistant" line: neither the word nor an escape of a lower-case letter
// (which could spell it) occurs in it. Decoding is skipped for those.
bool cannot_count(std::string_view line) {
    if (line.find("assistant") != std::string_view::npos) return false;
    for (std::size_t at = line.find("\\u00"); at != std::string_view::npos; at = line.find("\\u00", at + 1)) {
        if (at + 4 < line.size() && (line[at + 4] == '6' || line[at + 4] == '7')) return false;
    }
    return true;
}

// Null reads as absent; another non-string fails the line. The text is copied because the parser
// owns the view and reuses its memory.
bool read_text(element value, std::optional<std::string>& out) {
    if (value.type() == element_type::NULL_VALUE) return true;
    std::string_view text;
    if (value.get_string().get(text)) return false;
    out.emplace(text);
    return true;
}

// simdjson reports whole numbers that fit as INT64 and uses UINT64 just for larger ones, so
// ordinary counts come through the INT64 case. Negative numbers and fractions such as 1.5 fail the
// line; null leaves the count at 0.
bool read_count(element value, std::uint64_t& out) {
    switch (value.type()) {
        case element_type::NULL_VALUE: return true;
        case element_type::UINT64: out = value.get_uint64().value_unsafe(); return true;
        case element_type::INT64: {
            const std::int64_t n = value.get_int64().value_unsafe();
            if (n < 0) return false;
            out = static_cast<std::uint64_t>(n);
            return true;
        }
        default: return false;
    }
}

// Calls `read(key, value)` for each member; false when the value is not an object, a member read
// fails, or a key of `keys` occurs twice.
template <std::size_t N, class Read>
bool read_members(element value, const std::string_view (&keys)[N], Read&& read) {
    simdjson::dom::object object;
    if (value.get_object().get(object)) return false;
    bool seen[N] = {};
    for (auto field : object) {
        for (std::size_t i = 0; i < N; ++i) {
            if (field.key != keys[i]) continue;
            // Marked before the value is read, so a key given first as null and then with a value
            // is still a repeat.
            if (seen[i]) return false;
            seen[i] = true;
            if (!read(i, field.value)) return false;
        }
    }
    return true;
}

bool read_usage(element value, JsonlEntry& out) {
    if (value.type() == element_type::NULL_VALUE) return true;
    static constexpr std::string_view keys[] = {"input_tokens", "output_tokens", "cache_creation_input_tokens",
                                                "cache_read_input_tokens"};
    // Filled apart and stored only when every count was read, so out.usage is either complete or
    // absent.
    TokenUsage usage;
    std::uint64_t* slots[] = {&usage.input, &usage.output, &usage.cache_creation, &usage.cache_read};
    if (!read_members(value, keys, [&](std::size_t i, element v) { return read_count(v, *slots[i]); })) return false;
    out.usage = usage;
    return true;
}

bool read_message(element value, JsonlEntry& out) {
    if (value.type() == element_type::NULL_VALUE) return true;
    static constexpr std::string_view keys[] = {"id", "model", "usage"};
    out.has_message = true;
    return read_members(value, keys, [&](std::size_t i, element v) {
        switch (i) {
            case 0: return read_text(v, out.message_id);
            case 1: return read_text(v, out.model);
            default: return read_usage(v, out);
        }
    });
}

bool read_entry(element root, JsonlEntry& out) {
    static constexpr std::string_view keys[] = {"timestamp", "type", "message", "requestId"};
    return read_members(root, keys, [&](std::size_t i, element v) {
        switch (i) {
            case 0: return read_text(v, out.timestamp);
            case 1: return read_text(v, out.type);
            case 2: return read_message(v, out);
            default: return read_text(v, out.request_id);
        }
    });
}

// Reads exactly `count` ASCII digits at `at`; too short a text fails before any character is read.
// Signs and spaces fail too, so the result is not negative.
bool digits(std::string_view text, std::size_t at, std::size_t count, int& out) {
    if (at + count > text.size()) return false;
    out = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        out = out * 10 + (text[i] - '0');
    }
    return true;
}

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    // Years run from March here, so January and February belong to the year before and a leap day
    // falls at the end. For 1970-01-01: y 1969, era 4, yoe 369, doy 306, doe 135080, and 4 *
    // 146097 + 135080 - 719468 = 0.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // With months counted from March, (153 * month + 2) / 5 is the number of days before that
    // month: 31 for April, 61 for May.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Dollars per million tokens, in the order the initializers of the price rows follow.
struct Row {
    double input, output, cache_creation, cache_read;
};

}  // namespace

struct UsageLineRules::Parser {
    simdjson::dom::parser dom;
};

std::optional<JsonlEntry> parse_jsonl_entry(std::string_view line) {
    simdjson::dom::parser parser;
    // The padded copy lets this function take any view, unlike accept, at the price of a copy and
    // a new parser for each call.
    const simdjson::padded_string padded(line);
    element root;
    if (parser.parse(padded).get(root)) return std::nullopt;
    JsonlEntry entry;
    if (!read_entry(root, entry)) return std::nullopt;
    return entry;
}

UsageLineRules::UsageLineRules() : parser_(std::make_unique<Parser>()) {}
// Defined here, where Parser is complete; the unique_ptr could not delete it from the header.
UsageLineRules::~UsageLineRules() = default;

const JsonlEntry* UsageLineRules::accept(std::string_view line) {
    if (cannot_count(line)) return nullptr;
    element root;
    // The false forbids a padded copy, which is why the caller must keep kLinePadding readable
    // bytes after the line.
    if (parser_->dom.parse(reinterpret_cast<const std::uint8_t*>(line.data()), line.size(), false).get(root)) {
        return nullptr;
    }
    // Without this reset, members missing from this line would keep the values of the one before.
    entry_ = JsonlEntry{};
    if (!read_entry(root, entry_)) return nullptr;
    if (entry_.type != "assistant") return nullptr;
    // The agent's own placeholder replies (after a stopped turn, for a limit hit) used no model.
    if (entry_.model == "<synthetic>") return nullptr;
    // Message id and request id together name a reply: "m1" with "r1" gives "m1:r1", and without a
    // request id "m1:". A second line with the same key is dropped. Lines without a message id are
    // not compared, so each of them can count.
    if (entry_.message_id) {
        std::string key = *entry_.message_id + ":" + entry_.request_id.value_or("");
        if (!seen_.insert(std::move(key)).second) return nullptr;
    }
    // Callers read entry->usage without testing it, so an entry without usage must not get out.
    if (!entry_.usage) return nullptr;
    return &entry_;
}

std::optional<std::int64_t> parse_transcript_time(std::string_view t) {
    int year, month, day, hour, minute, second;
    // The tests run left to right: the length check must stand before the first direct index,
    // t[4].
    if (!digits(t, 0, 4, year) || t.size() < 19 || t[4] != '-' || !digits(t, 5, 2, month) || t[7] != '-' ||
        !digits(t, 8, 2, day) || (t[10] != 'T' && t[10] != 't' && t[10] != ' ') || !digits(t, 11, 2, hour) ||
        t[13] != ':' || !digits(t, 14, 2, minute) || t[16] != ':' || !digits(t, 17, 2, second)) {
        return std::nullopt;
    }
    static constexpr int kMonthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month range is tested first because it guards the index into kMonthDays.
    if (month < 1 || month > 12 || day < 1 || day > kMonthDays[month - 1] + (month == 2 && leap(year)) ||
        hour > 23 || minute > 59 || second > 60) {
        return std::nullopt;
    }
    std::size_t at = 19;
    std::int64_t micros = 0;
    if (at < t.size() && t[at] == '.') {
        ++at;
        const std::size_t start = at;
        // The first digit is worth 100000 microseconds, so ".25" gives 250000. After six digits
        // the scale is 0, so further digits are accepted but add nothing.
        std::int64_t scale = 100000;
        while (at < t.size() && t[at] >= '0' && t[at] <= '9') {
            micros += (t[at] - '0') * scale;
            scale /= 10;
            ++at;
        }
        if (at == start) return std::nullopt;
    }
    std::int64_t offset = 0;
    const std::string_view rest = t.substr(at);
    if (rest == "Z" || rest == "z") {
        offset = 0;
    } else {
        int sign;
        std::size_t skip;
        if (rest.starts_with("+")) sign = 1, skip = 1;
        else if (rest.starts_with("-")) sign = -1, skip = 1;
        else if (rest.starts_with("\xE2\x88\x92")) sign = -1, skip = 3;
        else return std::nullopt;
        int oh, om;
        if (rest.size() != skip + 5 || !digits(rest, skip, 2, oh) || rest[skip + 2] != ':' ||
            !digits(rest, skip + 3, 2, om) || oh > 23 || om > 59) {
            return std::nullopt;
        }
        // Local time is ahead of UTC by the offset, so it is subtracted below: 02:00:00+02:00 has
        // offset 7200 and becomes midnight UTC.
        offset = sign * (oh * 3600 + om * 60);
    }
    // A leap second is read as the last second of its minute.
    const std::int64_t seconds = days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 +
                                 std::min(second, 59) - offset;
    return seconds * 1'000'000 + micros;
}

double model_cost(const TokenUsage& usage, std::string_view model) {
    std::string lower;
    lower.reserve(model.size());
    for (std::size_t i = 0; i < model.size(); ++i) {
        // U+212A KELVIN SIGN lower-cases to "k", the only non-ASCII letter that can spell a family.
        if (model.compare(i, 3, "\xE2\x84\xAA") == 0) {
            lower += 'k';
            // With the loop's own step this passes over all three bytes of the sign.
            i += 2;
            continue;
        }
        const char c = model[i];
        lower += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    static constexpr Row kOpus{15, 75, 18.75, 1.5}, kSonnet{3, 15, 3.75, 0.3}, kHaiku{0.8, 4, 1, 0.08}, kNone{0, 0, 0, 0};
    // The first match wins, so the order matters for a name that holds two families.
    const Row& row = lower.find("opus") != std::string::npos     ? kOpus
                     : lower.find("sonnet") != std::string::npos ? kSonnet
                     : lower.find("haiku") != std::string::npos  ? kHaiku
                                                                 : kNone;
    // 1000 input and 500 output tokens of a sonnet model give 1000 * 3 + 500 * 15 = 10500, or
    // 0.0105 dollars after the division.
    const double sum = static_cast<double>(usage.input) * row.input + static_cast<double>(usage.output) * row.output +
                       static_cast<double>(usage.cache_creation) * row.cache_creation +
                       static_cast<double>(usage.cache_read) * row.cache_read;
    return sum / 1'000'000.0;
}

}  // namespace caldrow
