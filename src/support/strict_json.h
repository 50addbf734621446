#pragma once
// The strict JSON reader of the data files: one value, nothing but white space after it, a key
// twice in one object refused, integers told from fractions (1 vs 1.0), invalid UTF-8 refused.
// Errors are sentences in the style "duplicate field `id` at line 3 column 9".

#include <string_view>

#include "support/json.h"
#include "support/result.h"

namespace caldrow {

Result<Json> parse_strict(std::string_view text);

// Typed reads from a parsed object with the strict rules, each answering the reader's sentence
// ("missing field `name`", "invalid type: string \"x\", expected i64", …).
// See strict_json.cpp for the full set.

}  // namespace caldrow
