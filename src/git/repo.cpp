/*
 * Vets paths, finds a repository's top folder and runs git diff with one shared set of options.
 * Tracked diffs go through the timed runner, while an untracked file is compared with /dev/null
 * and needs its own reading of git's exit code. Failures travel back inside the Result, and
 * truncate_diff can shorten the text afterwards.
 */
#include "git/repo.h"

#include <sys/stat.h>

#include <cerrno>

#include <fmt/core.h>

#include "support/path_checks.h"
#include "support/text.h"

namespace caldrow {

Result<void> check_relative_path(std::string_view path) {
    bool bad = path.empty() || path.front() == '/' || path.front() == '-' ||
               path.find('\0') != std::string_view::npos;
    // Compares whole components, the last one included: "a/../b" is refused at its second
    // component, while "a..b" passes because it merely contains the dots.
    for (std::string_view rest = path; !bad;) {
        const auto slash = rest.find('/');
        if (rest.substr(0, slash) == "..") bad = true;
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    if (bad) return fail("unsafe path: " + debug_quote(path));
    return {};
}

Result<std::string> repo_toplevel(const std::string& folder) {
    if (!is_folder(folder)) return fail("not a directory: " + folder);
    auto top = run_git_timed(folder, nullptr, {"rev-parse", "--show-toplevel"});
    // A timeout keeps its own message here; other failures are reported as the folder not being in
    // a repository.
    if (!top) return git_failure_as(top.error(), folder + " is not inside a git repository");
    return std::string(trim_unicode(*top));
}

Result<std::string> run_git_literal(const std::string& folder, std::vector<std::string> args) {
    // This is an option of git itself, so it has to stand before the subcommand in `args`.
    args.insert(args.begin(), "--literal-pathspecs");
    return run_git(folder, args);
}

namespace {

std::vector<std::string> diff_args() {
    return {"diff", "--no-ext-diff", "--no-textconv", "--no-color", "--src-prefix=a/", "--dst-prefix=b/"};
}

}  // namespace

std::vector<std::string> review_diff_args() {
    auto args = diff_args();
    args.push_back("--ignore-submodules=dirty");
    return args;
}

Result<std::string> git_diff(const std::string& folder, const FilterDriverSet* drivers,
                             const std::vector<std::string>& extra) {
    auto args = review_diff_args();
    args.insert(args.end(), extra.begin(), extra.end());
    return run_git_timed(folder, drivers, args);
}

Result<std::string> diff_against_empty_tree(const std::string& folder, const FilterDriverSet* drivers) {
    auto tree = run_git_timed(folder, nullptr, {"hash-object", "-t", "tree", "--stdin"});
    if (!tree) return tree;
    // The closing "--" makes git read the tree id as a revision and not as a path.
    return git_diff(folder, drivers, {std::string(trim_unicode(*tree)), "--"});
}

Result<std::string> untracked_file_diff_bytes(const std::string& folder, const FilterDriverSet* drivers,
                                              const std::string& path) {
    if (auto safe = check_relative_path(path); !safe) return std::unexpected(safe.error());
    struct stat st {};
    if (::stat((folder + "/" + path).c_str(), &st) != 0) return fail_os(errno);
    if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > kUntrackedDiffLimit) return fail("skipped");
    auto args = diff_args();
    for (const char* arg : {"--no-index", "--", "/dev/null"}) args.push_back(arg);
    args.push_back(path);
    auto output = run_with_deadline(git_command_without_filters(folder, drivers, args), git_deadline_seconds());
    if (!output) return std::unexpected(output.error());
    const auto code = output->exit_code();
    // With --no-index git exits with 1 when the files differ, which is the usual outcome here, so
    // run_git_timed would take a good diff for a failure.
    if (output->status && code && (*code == 0 || *code == 1)) return std::move(output->stdout_bytes);
    return fail(std::string(trim_unicode(utf8_lossy(output->stderr_bytes))));
}

Result<std::string> untracked_file_diff(const std::string& folder, const FilterDriverSet* drivers,
                                        const std::string& path) {
    auto diff = untracked_file_diff_bytes(folder, drivers, path);
    if (diff) *diff = utf8_lossy(*diff);
    return diff;
}

bool truncate_diff(std::string& diff, std::size_t limit) {
    if (diff.size() <= limit) return false;
    // The size check above keeps diff[cut] in range. Stepping back over continuation bytes avoids
    // splitting a character; then the cut moves to the last line end. With limit 4, "ab\ncdef"
    // becomes "ab\nc" and then "ab\n"; without a line feed the first cut stands.
    std::size_t cut = limit;
    while (cut > 0 && (static_cast<unsigned char>(diff[cut]) & 0xC0) == 0x80) --cut;
    diff.resize(cut);
    if (const auto newline = diff.rfind('\n'); newline != std::string::npos) diff.resize(newline + 1);
    return true;
}

}  // namespace caldrow
