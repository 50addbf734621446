#pragma once
// The way every file of the data folder is written: a temporary file created exclusively next
// to the target, then renamed over it, so readers see the old content or the new, never a mix.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <sys/types.h>

#include "support/result.h"

namespace caldrow {

// Refuses a target that is a symbolic link ("{path} is a symlink — not writing through it") or
// has no file name ("no file name"); creates no folder and does not flush to the disk.
// Other failures answer the system error text "<description> (os error N)".
Result<void> write_file_atomic(const std::filesystem::path& path, std::string_view bytes, mode_t mode);

// Writes every byte to the descriptor, going on after interruptions.
Result<void> write_all_bytes(int fd, std::string_view bytes);

// The temporary name of one write: ".<name>.cdw-<pid>-<count>-<nanos>.tmp", with the wall-clock
// nanoseconds in lower-case hexadecimal. The counter keeps two writes of one process apart even
// within one nanosecond.
std::string atomic_temp_name(std::string_view file_name, long pid, std::uint64_t count, std::uint64_t nanos);

}  // namespace caldrow
