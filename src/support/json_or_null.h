#pragma once
// Optional texts in JSON answers and files: the text when there is one, else null.

#include <optional>
#include <string>

#include "support/json.h"

namespace caldrow {

Json json_or_null(const std::optional<std::string>& text);

}  // namespace caldrow
