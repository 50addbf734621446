/*
 * Turns parsed JSON into typed values and words each mismatch. FieldReader walks a record's
 * members through next(), which looks them up by key in an object or by position in an array. The
 * first failure stays in reason_ and makes later reads do nothing, so the chain ends with
 * reason(), which also checks an array's length.
 */
#include "support/json_read.h"

#include <fmt/core.h>

#include "support/text.h"

namespace caldrow {

std::string describe_json(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>());
        // The parser stores non-negative integers as unsigned, so 5 comes here and -5 to the next
        // case.
        case Json::value_t::number_unsigned: return fmt::format("integer `{}`", value.get<std::uint64_t>());
        case Json::value_t::number_integer: return fmt::format("integer `{}`", value.get<std::int64_t>());
        case Json::value_t::number_float: {
            std::string text = fmt::format("{}", value.get<double>());
            // 5.0 is formatted as "5" and becomes "5.0", to stay distinct from an integer. "1.5"
            // and "1e+20" already show it, and the "n" keeps "inf" and "nan" as they are.
            if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
            return fmt::format("floating point `{}`", text);
        }
        case Json::value_t::string: return fmt::format("string {}", debug_quote(value.get_ref<const std::string&>()));
        case Json::value_t::array: return "sequence";
        case Json::value_t::object: return "map";
        default: return "value";
    }
}

std::string invalid_type(const Json& found, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", describe_json(found), expected);
}

std::string invalid_value(const Json& found, std::string_view expected) {
    return fmt::format("invalid value: {}, expected {}", describe_json(found), expected);
}

// On a mismatch `out` keeps its earlier value.
Reason read_value(const Json& v, std::string& out) {
    if (!v.is_string()) return invalid_type(v, "a string");
    out = v.get<std::string>();
    return std::nullopt;
}

Reason read_value(const Json& v, bool& out) {
    if (!v.is_boolean()) return invalid_type(v, "a boolean");
    out = v.get<bool>();
    return std::nullopt;
}

Reason read_value(const Json& v, double& out) {
    // Integers are taken as well: 5 reads as 5.0.
    if (!v.is_number()) return invalid_type(v, "f64");
    out = v.get<double>();
    return std::nullopt;
}

Reason read_value(const Json& v, Json& out) {
    out = v;
    return std::nullopt;
}

std::string missing_field(std::string_view key) { return fmt::format("missing field `{}`", key); }

// Keeps a reference to `value`, which must outlive the reader. An array is refused here; only
// object_or_array takes one.
FieldReader::FieldReader(const Json& value, std::string_view expected) : value_(value), expected_(expected) {
    if (!value.is_object()) reason_ = invalid_type(value, expected);
}

FieldReader::FieldReader(const Json& value, std::string_view expected, std::size_t count)
    : value_(value), expected_(expected), count_(count) {
    if (!value.is_object() && !value.is_array()) reason_ = invalid_type(value, expected);
}

FieldReader FieldReader::object_or_array(const Json& value, std::string_view expected, std::size_t count) {
    return FieldReader(value, expected, count);
}

// Each call uses up one array position, even past the end, so reads must follow the record's
// order. A member holding null is found and is not the same as a missing one.
const Json* FieldReader::next(std::string_view key) {
    if (value_.is_array()) {
        const std::size_t at = position_++;
        return at < value_.size() ? &value_[at] : nullptr;
    }
    auto it = value_.find(key);
    return it == value_.end() ? nullptr : &*it;
}

// An array of 5 values for a record of 3 gives "invalid length 5, expected … with 3 elements".
std::string FieldReader::wrong_length() const {
    return fmt::format("invalid length {}, expected {} with {} elements", value_.size(), expected_, count_);
}

Reason FieldReader::reason() const {
    if (reason_) return reason_;
    // Surplus values show up only here, after the members were read, so the outputs may already be
    // filled when this fails.
    if (value_.is_array() && value_.size() > count_) return wrong_length();
    return std::nullopt;
}

}  // namespace caldrow
