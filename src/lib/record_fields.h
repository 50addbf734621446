#pragma once
// Reading the fields of a stored record from a parsed JSON object, with the same value rules and
// sentences as command arguments ("missing field `name`", "invalid type: null, expected a
// string"). Include only from source files: it brings the whole JSON library.

#include <string_view>

#include <fmt/core.h>

#include "lib/command.h"

namespace caldrow {

// The value under `key`; its absence is an error.
template <class T>
Result<T> required_field(const Json& object, std::string_view key) {
    auto it = object.find(key);
    if (it == object.end()) return fail(fmt::format("missing field `{}`", key));
    T out{};
    if (auto reason = read_value(*it, out)) return fail(std::move(*reason));
    return out;
}

// The value under `key`, or `fallback` when the key is absent (null is read as a value, so an
// optional field takes null as absent and any other type refuses it).
template <class T>
Result<T> field_or(const Json& object, std::string_view key, T fallback) {
    auto it = object.find(key);
    if (it == object.end()) return fallback;
    T out{};
    if (auto reason = read_value(*it, out)) return fail(std::move(*reason));
    return out;
}

// Refuses anything but a JSON object, the way a record reader does.
inline Result<void> expect_object(const Json& value, std::string_view what) {
    if (value.is_object()) return {};
    return fail(invalid_type(value, fmt::format("struct {}", what)));
}

}  // namespace caldrow
