#pragma once
// The strict JSON reader of the data files: one value, nothing but white space after it, a key
// twice in one object refused, integers told from fractions (1 vs 1.0), invalid UTF-8 refused.
// Errors are sentences in the style "duplicate field `id` at line 3 column 9".

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "support/json.h"
#include "support/result.h"

namespace caldrow {

Result<Json> parse_strict(std::string_view text);

// The keys and array positions (in decimal) that lead from the top to an object.
using JsonPath = std::vector<std::string>;
// The strict reader for a file that holds maps beside its records: in an object for which
// `is_map` holds, a key given twice keeps its later value; everywhere else it is refused.
Result<Json> parse_strict(std::string_view text, const std::function<bool(const JsonPath&)>& is_map);

// The same reader with one rule relaxed: a key given twice keeps its later value. For reading
// what can still be salvaged from a file the strict reader refused.
Result<Json> parse_lenient(std::string_view text);

// Text from outside the program — a remote service's reply, another program's file, a line of an
// agent's transcript, a file in a project: the lenient reader after invalid UTF-8 is replaced and
// a byte-order mark skipped. The depth limit stays: what comes from outside must not exhaust the
// stack of the recursive code that copies, hashes and writes parsed values.
Result<Json> parse_reply(std::string_view text);

// Typed reads from a parsed value with the same sentences ("missing field `name`",
// "invalid type: string \"x\", expected i64", …): see support/json_read.h.

}  // namespace caldrow
