#pragma once
// Reading a folder's git status (porcelain v1, NUL-separated).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "git/runner.h"
#include "support/result.h"

namespace caldrow {

struct StatusEntry {
    std::string code;  // the two status characters, untrimmed ("??", " M", "R " …)
    std::string path;  // relative to the repository's top folder; the new path of a rename
    std::optional<std::string> orig;  // the source of a rename or copy
};

std::vector<StatusEntry> parse_status_entries(std::string_view text);

// "--untracked-files=no" when the repository turns untracked files off, else "=all".
std::string untracked_files_mode(const std::string& folder);

// The status of `folder` (optionally limited to `path`) with the drivers of `drivers` off.
// Changes inside submodules are ignored unless the set covers nested submodules.
Result<std::vector<StatusEntry>> git_status_porcelain(const std::string& folder,
                                                      const FilterDriverSet* drivers,
                                                      const std::optional<std::string>& path);

}  // namespace caldrow
