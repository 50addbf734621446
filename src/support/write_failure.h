#pragma once
// A failed write as the user reads it: the file or folder it was meant for and what to do about
// it, rather than the system's bare "Read-only file system (os error 30)". Every write of the
// program's own files answers through here, so every caller's error names its file.

#include <filesystem>
#include <string>

#include "support/result.h"

namespace caldrow {

// Writing, creating, renaming or removing `path` failed with errno `code`:
// "no space left on the disk holding /home/u/…/snippets.json — free some space and try again".
// A code without a sentence of its own reads "{path}: {os_error_text}". The Error keeps `code`.
Error write_failure(const std::filesystem::path& path, int code);
inline std::unexpected<Error> fail_write(const std::filesystem::path& path, int code) {
    return std::unexpected(write_failure(path, code));
}

}  // namespace caldrow
