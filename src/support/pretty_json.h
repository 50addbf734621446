#pragma once
// The byte-exact pretty writer of the data files: two spaces per level, one key or element per
// line, ": " between key and value, "{}" and "[]" for empty containers, no line end after the
// last brace, non-ASCII written as UTF-8, fractions in their shortest form keeping ".0".

#include <string>
#include <string_view>

#include "support/json.h"

namespace caldrow {

std::string write_pretty(const Json& value);
// The compact form with the same number and string rules.
std::string write_compact(const Json& value);

// `text` as a JSON string (between double quotes, escaped), the way error sentences quote
// values; invalid UTF-8 is replaced first.
std::string json_quote(std::string_view text);

}  // namespace caldrow
