#include "support/strict_json.h"

#include <iterator>
#include <string>
#include <unordered_set>
#include <vector>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "support/text.h"

namespace caldrow {
namespace {

// Deeper nesting than any data file needs is refused, so that the recursive readers and writers
// of parsed values cannot exhaust the stack on a hostile file.
constexpr std::size_t kMaxDepth = 128;

// A character iterator that records how far the parser has read, so that errors found in the
// callbacks (a duplicate key, nesting too deep) can name their position.
class CountingIterator {
public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    CountingIterator() = default;
    CountingIterator(const char* at, const char* begin, std::size_t* consumed)
        : at_(at), begin_(begin), consumed_(consumed) {}

    reference operator*() const { return *at_; }
    CountingIterator& operator++() {
        ++at_;
        if (consumed_) *consumed_ = static_cast<std::size_t>(at_ - begin_);
        return *this;
    }
    CountingIterator operator++(int) {
        CountingIterator before = *this;
        ++*this;
        return before;
    }
    bool operator==(const CountingIterator& other) const { return at_ == other.at_; }

private:
    const char* at_ = nullptr;
    const char* begin_ = nullptr;
    std::size_t* consumed_ = nullptr;
};

// Line and column of a failure, counted like the usual JSON readers: lines from 1, the column
// being the number of bytes of that line read up to and including the offending byte (0 at the
// very start of a line, so an empty text fails at line 1 column 0).
std::string at_position(std::string_view text, std::size_t consumed, bool at_end) {
    std::size_t upto = at_end ? text.size() : (consumed == 0 ? 0 : std::min(consumed, text.size()) - 1);
    const std::size_t column_end = at_end ? text.size() : std::min(consumed, text.size());
    std::size_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < upto; ++i) {
        if (text[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    return fmt::format(" at line {} column {}", line, column_end - line_start);
}

// The byte before `end` that is not JSON white space, or 0.
char previous_significant(std::string_view text, std::size_t end) {
    while (end > 0) {
        const char c = text[--end];
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return c;
    }
    return 0;
}

bool contains(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Words the library's syntax errors in the style of the rest of the program's sentences.
// `position` counts the bytes read, the offending one included.
std::string describe_syntax_error(std::string_view text, std::size_t position, const std::string& message) {
    const bool at_end = position > text.size();
    const std::size_t offending = at_end || position == 0 ? text.size() : position - 1;
    const char last = offending < text.size() ? text[offending] : 0;

    if (contains(message, "; expected end of input")) return "trailing characters";
    if (contains(message, "number overflow")) return "number out of range";
    if (contains(message, "; last read:")) {
        // The scanner stopped inside one token.
        if (contains(message, "ill-formed UTF-8")) return "invalid unicode code point";
        if (contains(message, "missing closing quote")) return "EOF while parsing a string";
        if (contains(message, "control character")) return "control character (\\u0000-\\u001F) found while parsing a string";
        if (contains(message, "surrogate")) return "lone leading surrogate in hex escape";
        if (contains(message, "'\\u'") || contains(message, "after backslash")) return "invalid escape";
        if (at_end) return "EOF while parsing a value";
        if (contains(message, "invalid number")) return "invalid number";
        std::size_t word = offending;
        while (word > 0 && is_ascii_letter(text[word - 1])) --word;
        const char first = text[word];
        return first == 't' || first == 'f' || first == 'n' ? "expected ident" : "expected value";
    }
    if (contains(message, "unexpected end of input")) {
        if (contains(message, "while parsing value")) return "EOF while parsing a value";
        if (contains(message, "while parsing array")) return "EOF while parsing a list";
        return "EOF while parsing an object";
    }
    if ((last == ']' || last == '}') && previous_significant(text, offending) == ',') return "trailing comma";
    if (contains(message, "expected ':'")) return "expected `:`";
    if (contains(message, "expected ']'")) return "expected `,` or `]`";
    if (contains(message, "expected '}'")) return "expected `,` or `}`";
    if (contains(message, "expected string literal")) return "key must be a string";
    return "expected value";
}

class StrictSax {
public:
    using number_integer_t = Json::number_integer_t;
    using number_unsigned_t = Json::number_unsigned_t;
    using number_float_t = Json::number_float_t;
    using string_t = Json::string_t;
    using binary_t = Json::binary_t;

    StrictSax(Json& result, std::string_view text, const std::size_t& consumed, bool refuse_duplicates,
              const std::function<bool(const JsonPath&)>* is_map)
        : dom_(result, false), text_(text), consumed_(consumed), refuse_duplicates_(refuse_duplicates),
          is_map_(is_map) {}

    bool null() { return element() && dom_.null(); }
    bool boolean(bool value) { return element() && dom_.boolean(value); }
    bool number_integer(number_integer_t value) { return element() && dom_.number_integer(value); }
    bool number_unsigned(number_unsigned_t value) { return element() && dom_.number_unsigned(value); }
    bool number_float(number_float_t value, const string_t& raw) { return element() && dom_.number_float(value, raw); }
    bool string(string_t& value) { return element() && dom_.string(value); }
    bool binary(binary_t& value) { return element() && dom_.binary(value); }

    bool start_object(std::size_t size) {
        if (!element() || !enter()) return false;
        const bool repeats_allowed = !refuse_duplicates_ || (is_map_ && (*is_map_)(path()));
        frames_.push_back({false, 0, {}, {}, repeats_allowed});
        return dom_.start_object(size);
    }
    bool key(string_t& key) {
        Frame& object = frames_.back();
        if (!object.repeats_allowed && !object.keys.insert(key).second) {
            return refuse(fmt::format("duplicate field `{}`", key));
        }
        object.key = key;
        return dom_.key(key);
    }
    bool end_object() {
        frames_.pop_back();
        --depth_;
        return dom_.end_object();
    }
    bool start_array(std::size_t size) {
        if (!element() || !enter()) return false;
        frames_.push_back({true, 0, {}, {}, true});
        return dom_.start_array(size);
    }
    bool end_array() {
        frames_.pop_back();
        --depth_;
        return dom_.end_array();
    }

    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& error) {
        error_ = describe_syntax_error(text_, position, error.what()) +
                 at_position(text_, position, position > text_.size());
        return false;
    }

    const std::optional<std::string>& error() const { return error_; }

private:
    // An open object or array: for an array how many elements began, for an object the key of
    // the member being read.
    struct Frame {
        bool array = false;
        std::size_t elements = 0;
        std::string key;
        std::unordered_set<std::string> keys;
        bool repeats_allowed = false;
    };

    // Counts a value that begins inside an array.
    bool element() {
        if (!frames_.empty() && frames_.back().array) ++frames_.back().elements;
        return true;
    }
    // Where the value that begins now lies.
    JsonPath path() const {
        JsonPath out;
        for (const auto& frame : frames_) out.push_back(frame.array ? std::to_string(frame.elements - 1) : frame.key);
        return out;
    }
    bool enter() {
        if (++depth_ > kMaxDepth) return refuse("recursion limit exceeded");
        return true;
    }
    bool refuse(std::string reason) {
        error_ = reason + at_position(text_, consumed_, false);
        return false;
    }

    nlohmann::detail::json_sax_dom_parser<Json> dom_;
    std::string_view text_;
    const std::size_t& consumed_;
    bool refuse_duplicates_;
    const std::function<bool(const JsonPath&)>* is_map_;
    std::size_t depth_ = 0;
    std::vector<Frame> frames_;
    std::optional<std::string> error_;
};

Result<Json> parse_json(std::string_view text, bool refuse_duplicates,
                        const std::function<bool(const JsonPath&)>* is_map = nullptr) {
    // The library would skip a byte-order mark; a data file never starts with one.
    if (text.starts_with("\xEF\xBB\xBF")) return fail("expected value at line 1 column 1");
    Json result;
    std::size_t consumed = 0;
    StrictSax sax(result, text, consumed, refuse_duplicates, is_map);
    const CountingIterator first(text.data(), text.data(), &consumed);
    const CountingIterator last(text.data() + text.size(), text.data(), nullptr);
    const bool ok = Json::sax_parse(first, last, &sax, Json::input_format_t::json, true, false);
    if (sax.error()) return fail(*sax.error());
    if (!ok) return fail("expected value" + at_position(text, consumed, false));
    return result;
}

}  // namespace

Result<Json> parse_strict(std::string_view text) { return parse_json(text, true); }
Result<Json> parse_lenient(std::string_view text) { return parse_json(text, false); }
Result<Json> parse_strict(std::string_view text, const std::function<bool(const JsonPath&)>& is_map) {
    return parse_json(text, true, &is_map);
}

Result<Json> parse_reply(std::string_view text) {
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    if (is_valid_utf8(text)) return parse_json(text, false);
    return parse_json(utf8_lossy(text), false);
}

}  // namespace caldrow
