/*
 * Chains reading and parsing; a file that cannot be read, one that does not parse and one holding
 * a literal null all give the same answer.
 */
#include "support/json_file.h"

#include <nlohmann/json.hpp>

#include "support/read_file.h"
#include "support/strict_json.h"

namespace caldrow {

Json read_json_value(const std::filesystem::path& path) {
    auto text = read_file(path);
    if (!text) return nullptr;
    auto value = parse_reply(*text);
    return value ? std::move(*value) : Json(nullptr);
}

}  // namespace caldrow
