#pragma once
// Reading a whole file into memory, with the system's error when that fails.

#include <filesystem>
#include <string>

#include "support/result.h"

namespace caldrow {

// The file's bytes (following symbolic links). Failures answer the system error text
// ("<description> (os error N)") with its errno, so callers can tell a missing file (ENOENT).
Result<std::string> read_file_bytes(const std::filesystem::path& path);

// The rest of an open descriptor's bytes; the descriptor stays open.
Result<std::string> read_fd_bytes(int fd);

}  // namespace caldrow
