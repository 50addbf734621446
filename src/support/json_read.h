#pragma once
// Reading typed values out of parsed JSON, with the reader's sentences ("invalid type: string
// \"x\", expected i64", "missing field `name`"). The command arguments and the records of the
// data files share these rules, so a record type that reads itself works in both places.
//
// This header includes the whole JSON library: include it only from the files that read
// records or register commands.

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/json.h"
#include "support/result.h"

namespace caldrow {

// ---- Reading one value: answers the reason ("invalid type: …, expected …") on a mismatch.

// How a JSON value is named in a mismatch: "null", "boolean `true`", "integer `5`",
// "floating point `1.5`", "string \"x\"", "sequence", "map".
std::string describe_json(const Json& value);
std::string invalid_type(const Json& found, std::string_view expected);
std::string invalid_value(const Json& found, std::string_view expected);
// "missing field `key`".
std::string missing_field(std::string_view key);

using Reason = std::optional<std::string>;

Reason read_value(const Json& v, std::string& out);
Reason read_value(const Json& v, bool& out);
Reason read_value(const Json& v, double& out);
Reason read_value(const Json& v, Json& out);

// Declared before any is defined, so that each can hold the others (an optional list, a list
// of records, …) whatever the order of the definitions below.
template <class T>
    requires std::is_integral_v<T> && (!std::is_same_v<T, bool>)
Reason read_value(const Json& v, T& out);
template <class T>
Reason read_value(const Json& v, std::optional<T>& out);
template <class T>
Reason read_value(const Json& v, std::vector<T>& out);
template <class T>
Reason read_value(const Json& v, std::map<std::string, T>& out);
template <class T>
    requires requires(const Json& v, T& out) {
        { T::read(v, out) } -> std::same_as<Reason>;
    }
Reason read_value(const Json& v, T& out);

template <class T>
    requires std::is_integral_v<T> && (!std::is_same_v<T, bool>)
Reason read_value(const Json& v, T& out) {
    constexpr std::string_view name = std::is_same_v<T, std::int8_t>     ? "i8"
                                      : std::is_same_v<T, std::int16_t>  ? "i16"
                                      : std::is_same_v<T, std::int32_t>  ? "i32"
                                      : std::is_same_v<T, std::int64_t>  ? "i64"
                                      : std::is_same_v<T, std::uint8_t>  ? "u8"
                                      : std::is_same_v<T, std::uint16_t> ? "u16"
                                      : std::is_same_v<T, std::uint32_t> ? "u32"
                                                                         : "u64";
    if (v.is_number_unsigned()) {
        const auto n = v.get<std::uint64_t>();
        if (n > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
            return invalid_value(v, name);
        out = static_cast<T>(n);
        return std::nullopt;
    }
    if (v.is_number_integer()) {
        const auto n = v.get<std::int64_t>();
        if (n < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
            (n > 0 && static_cast<std::uint64_t>(n) > static_cast<std::uint64_t>(std::numeric_limits<T>::max())))
            return invalid_value(v, name);
        out = static_cast<T>(n);
        return std::nullopt;
    }
    return invalid_type(v, name);
}

template <class T>
Reason read_value(const Json& v, std::optional<T>& out) {
    if (v.is_null()) {
        out.reset();
        return std::nullopt;
    }
    T inner{};
    if (auto reason = read_value(v, inner)) return reason;
    out = std::move(inner);
    return std::nullopt;
}

template <class T>
Reason read_value(const Json& v, std::vector<T>& out) {
    if (!v.is_array()) return invalid_type(v, "a sequence");
    out.clear();
    out.reserve(v.size());
    for (const auto& item : v) {
        T element{};
        if (auto reason = read_value(item, element)) return reason;
        out.push_back(std::move(element));
    }
    return std::nullopt;
}

template <class T>
Reason read_value(const Json& v, std::map<std::string, T>& out) {
    if (!v.is_object()) return invalid_type(v, "a map");
    out.clear();
    for (const auto& [key, item] : v.items()) {
        T element{};
        if (auto reason = read_value(item, element)) return reason;
        out.emplace(key, std::move(element));
    }
    return std::nullopt;
}

// Records read themselves: `static Reason read(const Json&, T&)`.
template <class T>
    requires requires(const Json& v, T& out) {
        { T::read(v, out) } -> std::same_as<Reason>;
    }
Reason read_value(const Json& v, T& out) {
    return T::read(v, out);
}

// A record that reads itself, as a value or the reader's sentence.
template <class T>
Result<T> read_record(const Json& v) {
    T out{};
    if (auto reason = T::read(v, out)) return fail(std::move(*reason));
    return out;
}

// ---- Reading the fields of one record (records of the data files).
//
//     Reason Workspace::read(const Json& v, Workspace& w) {
//         return FieldReader(v, "struct Workspace")
//             .required("id", w.id)
//             .optional("position", w.position)   // missing: keeps the default
//             .optional("cwd", w.cwd)             // std::optional: missing or null is none
//             .reason();
//     }
//
// Unknown keys are ignored; the first failure is kept and later reads are skipped.
//
// A record that older writers or users may have written positionally is read with
// `FieldReader::object_or_array`: then an array of the record's values, in the order of the
// reads, is taken too. Values missing at its end count as missing members; more values than the
// record has make it unreadable.
class FieldReader {
public:
    // `expected` names the record in the sentence for a value that is not an object.
    FieldReader(const Json& value, std::string_view expected);
    // The record has `count` members, read in this order.
    static FieldReader object_or_array(const Json& value, std::string_view expected, std::size_t count);

    template <class T>
    FieldReader& required(std::string_view key, T& out) {
        if (reason_) return *this;
        const Json* value = next(key);
        if (!value) reason_ = value_.is_array() ? wrong_length() : missing_field(key);
        else reason_ = read_value(*value, out);
        return *this;
    }

    // A member where null (clear) differs from a missing key (keep): missing leaves `out` empty,
    // null gives an empty inner value.
    template <class T>
    FieldReader& clearable(std::string_view key, Clearable<T>& out) {
        if (reason_) return *this;
        const Json* value = next(key);
        if (!value) return *this;
        if (value->is_null()) {
            out.emplace(std::nullopt);
            return *this;
        }
        T inner{};
        if (!(reason_ = read_value(*value, inner))) out.emplace(std::move(inner));
        return *this;
    }

    template <class T>
    FieldReader& optional(std::string_view key, T& out) {
        if (reason_) return *this;
        if (const Json* value = next(key)) reason_ = read_value(*value, out);
        return *this;
    }

    Reason reason() const;

private:
    FieldReader(const Json& value, std::string_view expected, std::size_t count);
    // The member's value: by key in an object, the next value in an array; null when missing.
    const Json* next(std::string_view key);
    std::string wrong_length() const;

    const Json& value_;
    std::string expected_;
    std::size_t count_ = 0;  // members of a record that may come as an array
    std::size_t position_ = 0;
    Reason reason_;
};

}  // namespace caldrow
