#pragma once
// Moving a damaged data file out of the way: "<file>.corrupt-<%Y%m%d-%H%M%S>" (local time), with
// "-2", "-3", … added when that name is taken.

#include <filesystem>

#include "support/result.h"

namespace caldrow {

// Renames `from` to `to` without ever replacing what is at `to` (the error's os_error is EEXIST
// when it is taken). Where the file system can't refuse replacement itself, it checks first and
// accepts the small race.
Result<void> rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// Renames `path` to its first free corrupt name and answers that name.
Result<std::filesystem::path> move_aside(const std::filesystem::path& path);

}  // namespace caldrow
