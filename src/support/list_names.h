#pragma once
// The entry names of one folder.

#include <filesystem>
#include <string>
#include <vector>

#include "support/result.h"

namespace caldrow {

// The names of a folder's entries in listing order ("." and ".." left out); the system error
// when the folder can't be opened.
Result<std::vector<std::string>> list_names(const std::filesystem::path& folder);

}  // namespace caldrow
