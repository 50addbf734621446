#pragma once
// The one JSON type of the program. Headers include only this forward declaration;
// source files that build or read JSON include <nlohmann/json.hpp> themselves.

#include <nlohmann/json_fwd.hpp>

namespace caldrow {
using Json = nlohmann::ordered_json;
}
