#pragma once
// Patches of one hunk, or of picked lines of one hunk, in the form git apply takes: a file
// header and exactly one hunk. A line pick is rebuilt with recounted ranges and the right
// "\ No newline at end of file" markers.
//
// The page's hunk text comes from a diff decoded with U+FFFD for bytes that aren't UTF-8, so it
// only names a hunk: the patch is built from the bytes of the hunk in the file's current diff
// that reads as that text, and a hunk that isn't there is refused. Nothing the user didn't have
// reaches git.

#include <cstdint>
#include <optional>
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

// The side of the file's current diff a hunk is looked up in; Nothing takes the text as the bytes.
enum class CheckAgainst { Unstaged, Staged, Nothing };

struct CheckedPatch {
    std::string root;
    std::string patch;
    std::string hunk;  // the hunk's bytes as git printed them
    bool new_file = false;
};

// The three header lines of a patch for `path`.
Result<std::string> check_patch_path(std::string_view path);
Result<ParsedHunk> parse_hunk(std::string_view text);
std::optional<HunkRange> parse_hunk_range(std::string_view range);
Result<std::string> build_hunk_patch(std::string_view path, std::string_view hunk);
// The patch of a whole hunk, built from its bytes on `side` of the current diff.
Result<CheckedPatch> build_current_hunk_patch(const std::string& folder, const std::string& path,
                                              std::string_view hunk, CheckAgainst side);
Result<CheckedPatch> build_line_patch(const std::string& folder, const std::string& path, std::string_view hunk,
                                      std::vector<std::uint64_t> picked, bool forward, CheckAgainst check);

// The file's current diff on `side` as git printed it, with `drivers` switched off.
Result<std::string> current_diff(const std::string& root, const FilterDriverSet& drivers, const std::string& path,
                                 CheckAgainst side);
// The bytes of the hunk of `raw_diff` that decodes to `shown`; none when no hunk does.
std::optional<std::string> raw_hunk_in(std::string_view raw_diff, std::string_view shown);

// The hunks of one file's diff, each cut out exactly as the page cuts it.
std::vector<std::string> cut_hunks(std::string_view diff);

// Refuses a file whose filter rewrites content on its way into the index: its diff as shown
// (filters off) does not describe the index, so only the whole file can be staged.
Result<void> check_not_filtered(const std::string& root, const FilterDriverSet& drivers, const std::string& path);

}  // namespace caldrow
