#pragma once
// Patches of one hunk, or of picked lines of one hunk, in the form git apply takes: a file
// header and exactly one hunk. A line pick is rebuilt with recounted ranges and the right
// "\ No newline at end of file" markers, and only after the hunk is found, byte for byte, in the
// file's current diff.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "git/runner.h"
#include "support/result.h"

namespace caldrow {

struct ParsedHunk {
    std::vector<std::string> lines;  // body lines without their line feeds
    std::uint64_t old_start = 0, old_count = 0, new_start = 0, new_count = 0;
};

struct HunkRange {
    std::uint64_t start = 0, count = 0;
};

enum class CheckAgainst { Unstaged, Staged, Nothing };

struct LinePatch {
    std::string root;
    std::string patch;
    bool new_file = false;
};

// The three header lines of a patch for `path`.
Result<std::string> check_patch_path(std::string_view path);
Result<ParsedHunk> parse_hunk(std::string_view text);
std::optional<HunkRange> parse_hunk_range(std::string_view range);
Result<std::string> build_hunk_patch(std::string_view path, std::string_view hunk);
Result<LinePatch> build_line_patch(const std::string& folder, const std::string& path, std::string_view hunk,
                                   std::vector<std::uint64_t> picked, bool forward, CheckAgainst check);

// The hunks of one file's diff, each cut out exactly as the page cuts it.
std::vector<std::string> cut_hunks(std::string_view diff);

// Refuses a file whose filter rewrites content on its way into the index: its diff as shown
// (filters off) does not describe the index, so only the whole file can be staged.
Result<void> check_not_filtered(const std::string& root, const FilterDriverSet& drivers, const std::string& path);

}  // namespace caldrow
