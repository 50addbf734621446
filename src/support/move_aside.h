#pragma once
// Moving a damaged data file out of the way: "<file>.corrupt-<%Y%m%d-%H%M%S>" (local time), with
// "-2", "-3", … added when that name is taken.

#include <filesystem>

#include "support/result.h"

namespace caldrow {

// Renames `path` to its first free corrupt name and answers that name.
Result<std::filesystem::path> move_aside(const std::filesystem::path& path);

}  // namespace caldrow
