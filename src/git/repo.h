#pragma once
// Helpers every git command shares: the check of a path the page sends, the repository's top
// folder, git with literal pathspecs, and the diffs the review reads.

#include <string>
#include <string_view>
#include <vector>

#include "git/runner.h"
#include "support/result.h"

namespace caldrow {

inline constexpr std::size_t kDiffLimit = 400'000;
inline constexpr std::uint64_t kUntrackedDiffLimit = 262'144;

// Refuses an empty path, one beginning with "/" or "-", holding a NUL byte or a ".." component.
Result<void> check_relative_path(std::string_view path);

// The top folder of the repository holding `folder`.
Result<std::string> repo_toplevel(const std::string& folder);

// run_git with "--literal-pathspecs" first.
Result<std::string> run_git_literal(const std::string& folder, std::vector<std::string> args);

// The review's "git diff" and its fixed options: no external diff or text conversion program,
// plain prefixes, and a submodule shown by its commit alone, never "-dirty" for changes inside
// it. Every diff the review shows or checks a hunk against starts with these.
std::vector<std::string> review_diff_args();

// "git diff" with the review's fixed options, then `extra`.
Result<std::string> git_diff(const std::string& folder, const FilterDriverSet* drivers,
                             const std::vector<std::string>& extra);
// Every tracked file shown as added: the index against the empty tree.
Result<std::string> diff_against_empty_tree(const std::string& folder, const FilterDriverSet* drivers);
// One untracked file as added ("skipped" for a large or irregular file).
Result<std::string> untracked_file_diff(const std::string& folder, const FilterDriverSet* drivers,
                                        const std::string& path);
// The same diff as git printed it, bytes that aren't UTF-8 included.
Result<std::string> untracked_file_diff_bytes(const std::string& folder, const FilterDriverSet* drivers,
                                              const std::string& path);

// Cuts `diff` to at most 400,000 bytes, just after a line end where it can; true when cut.
bool truncate_diff(std::string& diff, std::size_t limit = kDiffLimit);

}  // namespace caldrow
