#pragma once
// Copying the untracked files a workspace names (".env" and the like) into a new worktree:
// regular files only, never through a link, never over an existing file, within limits.

#include <filesystem>
#include <string>
#include <vector>

#include "support/result.h"

namespace caldrow::session_worktrees {

struct CopyReport {
    std::vector<std::string> copied;
    std::vector<std::string> skipped;  // "<path> (<reason>)"
};

inline constexpr std::size_t kCopyFileLimit = 200;
inline constexpr std::uint64_t kCopySizeLimit = 64ull * 1024 * 1024;

CopyReport copy_into_worktree(const std::string& root, const std::string& destination,
                              const std::vector<std::string>& patterns);

bool glob_match_segments(const std::vector<std::string>& pattern, const std::vector<std::string>& path);
bool pattern_matches(std::string_view pattern, std::string_view candidate);

// The folder to write `candidate` into under `destination`, made as needed; else a reason.
Result<std::filesystem::path> prepare_destination_folder(const std::filesystem::path& destination,
                                                         const std::string& candidate);

}  // namespace caldrow::session_worktrees
