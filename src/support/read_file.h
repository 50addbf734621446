#pragma once
// Reading a whole file, with the system's error (errno kept, so callers can tell "missing" from
// "unreadable").

#include <cstdint>
#include <filesystem>
#include <string>

#include "support/result.h"

namespace caldrow {

Result<std::string> read_file(const std::filesystem::path& path);

// The rest of an open descriptor's bytes, for a file that was checked after opening it. The
// descriptor stays open.
Result<std::string> read_fd(int fd);

// A file another program writes (the agent's status and account files): opened without
// blocking, so a FIFO put in its place can't hang the reader, and read only when it is a regular
// file of at most `max_bytes`. `follow_links` false refuses a symbolic link at `path` itself.
struct RegularFile {
    std::string bytes;
    std::int64_t mtime_sec = 0;  // modification time, seconds since the epoch (floor)
};
Result<RegularFile> read_regular_file(const std::filesystem::path& path, std::size_t max_bytes,
                                      bool follow_links);

}  // namespace caldrow
