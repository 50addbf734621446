#pragma once
// The one JSON type of the program. Headers include only this forward declaration;
// source files that build or read JSON include <nlohmann/json.hpp> themselves.

#include <optional>

#include <nlohmann/json_fwd.hpp>

namespace caldrow {
using Json = nlohmann::ordered_json;

// A member of a partial change where null (clear) differs from absence (keep).
template <class T>
using Clearable = std::optional<std::optional<T>>;
}
