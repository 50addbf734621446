#pragma once
// The way every file of the data folder is written: a temporary file created exclusively next
// to the target, then renamed over it, so readers see the old content or the new, never a mix.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <sys/types.h>

#include "support/result.h"

namespace caldrow {

// Refuses a target that is a symbolic link ("{path} is a symlink — not writing through it") or
// has no file name ("no file name"); creates no folder and does not flush to the disk.
// Other failures name the target and what to do (support/write_failure.h), keeping the errno.
Result<void> write_file_atomic(const std::filesystem::path& path, std::string_view bytes, mode_t mode);

// Creates the folder of `path` with its missing parents (0777 less the file-creation mask). Inside
// the data folder both this and write_file_atomic write into the folder this process locked, and
// refuse while it isn't at its path (core/data_folder_writes.h).
Result<void> create_parent_folders(const std::filesystem::path& path);
// The same for `folder` itself with its missing parents, those it makes with `mode` (less the mask):
// how every folder in the data folder is made, where a folder made by path could re-make the data
// folder's path under the user's feet, or make one in another Caldrow's folder after a takeover.
Result<void> create_data_folders(const std::filesystem::path& folder, mode_t mode = 0777);

// Writes every byte to the descriptor, going on after interruptions.
Result<void> write_all_bytes(int fd, std::string_view bytes);

// The temporary name of one write: ".<name>.cdw-<pid>-<count>-<nanos>.tmp", with the wall-clock
// nanoseconds in lower-case hexadecimal. The counter keeps two writes of one process apart even
// within one nanosecond.
std::string atomic_temp_name(std::string_view file_name, long pid, std::uint64_t count, std::uint64_t nanos);

// Whether `name` is one of those temporary names.
bool is_atomic_temp_name(std::string_view name);

// Removes the writer's temporary files left behind by a process that ended mid-write: regular
// files with a temporary name, last changed longer than `age` ago, in `folder` and its folders
// down to `depth` levels below it (links not followed). A write lasts far less than a minute, and
// only the one process owning the data folder writes in it.
void remove_stale_temp_files(const std::filesystem::path& folder, int depth, std::chrono::seconds age);

}  // namespace caldrow
