#pragma once
// Reading a whole file, with the system's error (errno kept, so callers can tell "missing" from
// "unreadable").

#include <filesystem>
#include <string>

#include "support/result.h"

namespace caldrow {

Result<std::string> read_file(const std::filesystem::path& path);

// The rest of an open descriptor's bytes, for a file that was checked after opening it. The
// descriptor stays open.
Result<std::string> read_fd(int fd);

}  // namespace caldrow
