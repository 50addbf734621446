/*
 * Maps an optional text to JSON; an empty text stays "" and does not become null.
 */
#include "support/json_or_null.h"

#include <nlohmann/json.hpp>

namespace caldrow {

Json json_or_null(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

}  // namespace caldrow
