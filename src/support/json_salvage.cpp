#include "support/json_salvage.h"

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "support/strict_json.h"

namespace caldrow {
namespace {

// The strict reader's own limit: a deeper value would be refused by it anyway.
constexpr std::size_t kMaxDepth = 128;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

class Walk {
public:
    explicit Walk(std::string_view text) : text_(text) {}

    Json top() {
        skip_space();
        if (at_end()) return nullptr;
        if (text_[at_] == '{') return object();
        if (text_[at_] == '[') return array(/*positional=*/true).value;
        return nullptr;
    }

private:
    struct Array {
        Json value = Json::array();
        bool whole = false;  // the closing bracket was reached
    };

    bool at_end() const { return at_ >= text_.size(); }

    void skip_space() {
        while (!at_end() && is_space(text_[at_])) ++at_;
    }

    // One past the end of the value that starts here, found by its brackets and quotes alone
    // (its content isn't checked); none when the text ends first or the brackets don't match.
    std::optional<std::size_t> value_end(std::size_t from) const {
        std::size_t i = from;
        if (i >= text_.size()) return std::nullopt;
        const char first = text_[i];
        if (first == '"') return string_end(i);
        if (first != '{' && first != '[') {
            while (i < text_.size() && !is_space(text_[i]) && text_[i] != ',' && text_[i] != ']' && text_[i] != '}') ++i;
            // A word the text ends in may be cut ("tru", "12" of "123").
            if (i == from || i >= text_.size()) return std::nullopt;
            return i;
        }
        std::string open;
        while (i < text_.size()) {
            const char c = text_[i];
            if (c == '"') {
                auto end = string_end(i);
                if (!end) return std::nullopt;
                i = *end;
                continue;
            }
            if (c == '{' || c == '[') {
                if (open.size() >= kMaxDepth) return std::nullopt;
                open.push_back(c == '{' ? '}' : ']');
            } else if (c == '}' || c == ']') {
                if (open.empty() || open.back() != c) return std::nullopt;
                open.pop_back();
                if (open.empty()) return i + 1;
            }
            ++i;
        }
        return std::nullopt;
    }

    std::optional<std::size_t> string_end(std::size_t from) const {
        for (std::size_t i = from + 1; i < text_.size(); ++i) {
            if (text_[i] == '\\') {
                ++i;
            } else if (text_[i] == '"') {
                return i + 1;
            }
        }
        return std::nullopt;
    }

    // The value of text_[from, end) read on its own, or none when it doesn't read.
    std::optional<Json> read(std::size_t from, std::size_t end) const {
        auto value = parse_lenient(text_.substr(from, end - from));
        if (!value) return std::nullopt;
        return std::move(*value);
    }

    // At a "[": its elements that read. `positional` stops at the first that doesn't.
    Array array(bool positional) {
        Array out;
        ++at_;
        skip_space();
        if (!at_end() && text_[at_] == ']') {
            ++at_;
            out.whole = true;
            return out;
        }
        while (!at_end()) {
            if (positional && text_[at_] == '[') {
                // The top level's own lists (a record file written as an array of its members).
                Array list = array(/*positional=*/false);
                out.value.push_back(std::move(list.value));
                if (!list.whole) return out;
            } else {
                auto end = value_end(at_);
                if (!end) return out;
                auto element = read(at_, *end);
                if (element) {
                    out.value.push_back(std::move(*element));
                } else if (positional) {
                    return out;
                }
                at_ = *end;
            }
            skip_space();
            if (at_end()) return out;
            if (text_[at_] == ']') {
                ++at_;
                out.whole = true;
                return out;
            }
            if (text_[at_] != ',') return out;
            ++at_;
            skip_space();
        }
        return out;
    }

    // At a "{": its members that read, arrays among them element by element.
    Json object() {
        Json out = Json::object();
        ++at_;
        skip_space();
        while (!at_end() && text_[at_] == '"') {
            auto key_end = string_end(at_);
            if (!key_end) return out;
            auto key = read(at_, *key_end);
            if (!key || !key->is_string()) return out;
            at_ = *key_end;
            skip_space();
            if (at_end() || text_[at_] != ':') return out;
            ++at_;
            skip_space();
            if (at_end()) return out;
            if (text_[at_] == '[') {
                Array list = array(/*positional=*/false);
                out[key->get<std::string>()] = std::move(list.value);
                if (!list.whole) return out;
            } else {
                auto end = value_end(at_);
                if (!end) return out;
                if (auto value = read(at_, *end)) out[key->get<std::string>()] = std::move(*value);
                at_ = *end;
            }
            skip_space();
            if (at_end() || text_[at_] != ',') return out;
            ++at_;
            skip_space();
        }
        return out;
    }

    std::string_view text_;
    std::size_t at_ = 0;
};

}  // namespace

Json salvage_json(std::string_view text) { return Walk(text).top(); }

}  // namespace caldrow
