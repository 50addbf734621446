#pragma once
// Identifiers of workspaces, hosts, terminal sessions and snippets: 1 to 128 bytes, each an
// ASCII letter, digit, "_" or "-".

#include <string>
#include <string_view>

#include "support/result.h"

namespace caldrow {

bool is_valid_id(std::string_view id);

// Answers the id, or the sentence "invalid <kind> id: \"…\"" (kind "workspace", "session",
// "snippet", …) with the id quoted by debug_quote.
Result<std::string> check_id(std::string_view kind, std::string_view id);
std::string invalid_id_sentence(std::string_view kind, std::string_view id);

}  // namespace caldrow
