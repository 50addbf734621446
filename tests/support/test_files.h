#pragma once
// Small file helpers for tests: whole-file text in and out, and the corrupt copies a damaged
// data file leaves beside itself.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace caldrow::testing {

// The file's bytes; empty when it can't be read.
std::string read_text(const std::filesystem::path& path);

// Writes `text` as the whole file, creating its folder first.
void write_text(const std::filesystem::path& path, std::string_view text);

// The permission bits of the entry itself (a link is not followed); the test fails when it is missing.
mode_t file_mode(const std::filesystem::path& path);

// The entries beside `file` named "<file name>.corrupt-…", in listing order.
std::vector<std::filesystem::path> corrupt_copies(const std::filesystem::path& file);

}  // namespace caldrow::testing
