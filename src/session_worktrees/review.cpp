/*
 * Answers two commands about session worktrees by running git in their folders and turning the
 * results into JSON. Worktrees come from the registry by workspace or by id, and nothing here
 * changes it. A review starts with what the refs alone can tell, so it has something to say even
 * of a worktree whose folder is gone, then adds the uncommitted and changed files. A git step that
 * fails either sets the review's error and ends it early, or leaves its fields empty or zero.
 */
#include "session_worktrees/review.h"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>

#include "git/repo.h"
#include "git/runner.h"
#include "git/status.h"
#include "git/worktree.h"
#include "core/command.h"
#include "support/path_checks.h"
#include "support/read_file.h"
#include "support/text.h"

namespace caldrow::session_worktrees {
namespace {

constexpr std::size_t kSampleSize = 5;
constexpr std::uint64_t kCountedFileLimit = 262'144;

// The whole text must be a number that fits T: "12" gives 12, while "12a", "" and "-" give
// nothing. The plus sign is dropped first because from_chars does not accept one.
template <class T>
std::optional<T> read_number(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    T value{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// The words are views into the given text, so that text must outlive them. "2\t5\n" gives "2" and
// "5".
std::vector<std::string_view> words_of(std::string_view text) {
    std::vector<std::string_view> words;
    while (true) {
        const auto start = text.find_first_not_of(" \t\r\n");
        if (start == std::string_view::npos) return words;
        text.remove_prefix(start);
        const auto end = text.find_first_of(" \t\r\n");
        words.push_back(text.substr(0, end));
        if (end == std::string_view::npos) return words;
        text.remove_prefix(end);
    }
}

// The lines of an untracked text file of at most 256 KiB; 0 for anything else.
std::uint64_t untracked_lines(const std::string& file) {
    struct stat st {};
    // lstat does not follow a symbolic link, so a link counts as 0 lines whatever it points to.
    // The size is checked before the file is read into memory.
    if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<std::uint64_t>(st.st_size) > kCountedFileLimit) {
        return 0;
    }
    auto content = read_file(file);
    if (!content || content->find('\0') != std::string::npos) return 0;
    const auto lines = static_cast<std::uint64_t>(std::count(content->begin(), content->end(), '\n'));
    // A last line without a newline still counts: "a\nb" has one newline and gives 2, while an
    // empty file gives 0.
    return lines + (!content->empty() && content->back() != '\n' ? 1 : 0);
}

}  // namespace

NumstatTotals sum_numstat(std::string_view text) {
    NumstatTotals totals;
    const auto pieces = split_nul_records(text);
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const std::string_view piece = pieces[i];
        if (piece.empty()) continue;
        const auto first = piece.find('\t');
        if (first == std::string_view::npos) continue;
        const auto second = piece.find('\t', first + 1);
        if (second == std::string_view::npos) continue;
        ++totals.files;
        // Git writes "-" for both counts of a binary file; that reads as no number, so the file is
        // counted with 0 lines.
        totals.insertions += read_number<std::uint64_t>(piece.substr(0, first)).value_or(0);
        totals.deletions += read_number<std::uint64_t>(piece.substr(first + 1, second - first - 1)).value_or(0);
        // With -z a rename is "3\t1\t" followed by the old and the new path as records of their
        // own. The second tab is then at index 3 and the size is 4, so both paths are skipped; a
        // path holding two tabs would otherwise count as a file.
        if (piece.size() == second + 1) i += 2;  // a rename: its two paths follow
    }
    return totals;
}

WorktreeReview ahead_behind_review(const SessionWorktree& worktree) {
    WorktreeReview review;
    review.id = worktree.id;
    // Full ref names keep a tag of the same name from being taken for the branch.
    const std::string base = "refs/heads/" + worktree.base;
    const std::string branch = "refs/heads/" + worktree.branch;
    const bool exists = is_folder(worktree.path);
    // The repository shares its branches with its worktrees, so it can answer for the refs once
    // the folder is gone.
    const std::string folder = exists ? worktree.path : worktree.repo;

    const auto base_found = run_git_timed(folder, nullptr, {"rev-parse", "--verify", "--quiet", base});
    if (!base_found && git_timed_out(base_found.error())) {
        // A git that doesn't answer says nothing of the base: that it is gone would be a guess.
        review.exists = exists;
        review.error = base_found.error().message;
        return review;
    }
    review.baseExists = base_found.has_value();
    if (review.baseExists && run_git_timed(folder, nullptr, {"rev-parse", "--verify", "--quiet", branch})) {
        // The left count is the commits only base has, the right one those only the branch has:
        // "2\t5" means 2 behind and 5 ahead.
        if (auto counts = run_git_timed(folder, nullptr, {"rev-list", "--left-right", "--count", base + "..." + branch})) {
            const auto words = words_of(*counts);
            if (words.size() > 0) review.behind = read_number<std::uint32_t>(words[0]);
            if (words.size() > 1) review.ahead = read_number<std::uint32_t>(words[1]);
        }
    }
    if (auto time = run_git_timed(folder, nullptr, {"log", "-1", "--format=%ct", branch})) {
        // Git gives the commit time in seconds; the review holds milliseconds.
        if (auto seconds = read_number<std::int64_t>(trim_unicode(*time))) review.lastCommitAt = *seconds * 1000;
    }
    review.exists = exists;
    if (!exists) return review;

    FilterDriverSet drivers;
    if (auto read = read_filter_drivers(worktree.path, drivers); !read) {
        review.error = read.error().message;
        return review;
    }
    auto status = git_status_porcelain(worktree.path, &drivers, std::nullopt);
    if (!status) {
        review.error = status.error().message;
        return review;
    }
    review.dirty = status->size();
    for (const auto& entry : *status) {
        if (review.dirtySample.size() < kSampleSize) review.dirtySample.push_back(utf8_lossy(entry.path));
        // Git's diff leaves untracked files out, so they are counted here and tracked ones by the
        // numstat below; no file is counted in both.
        if (entry.code != "??") continue;
        ++review.files;
        review.insertions += untracked_lines(worktree.path + "/" + entry.path);
    }
    if (review.baseExists) {
        // Counting from the merge base keeps commits that base gained later from showing up as
        // changes of this worktree.
        if (auto merge_base = run_git_timed(worktree.path, nullptr, {"merge-base", base, "HEAD"})) {
            auto args = review_diff_args();
            for (const char* arg : {"--numstat", "-z"}) args.push_back(arg);
            args.push_back(std::string(trim_unicode(*merge_base)));
            auto numstat = run_git_timed_bytes(worktree.path, &drivers, args);
            if (numstat) {
                const auto totals = sum_numstat(*numstat);
                // Files and insertions add to the untracked ones counted above; deletions are
                // simply set, since untracked files have none.
                review.files += totals.files;
                review.insertions += totals.insertions;
                review.deletions = totals.deletions;
            }
        }
    }
    return review;
}

Json worktree_review_json(const WorktreeReview& review) {
    // Null tells the page that a value could not be found out, which differs from a known 0.
    const auto or_null = [](const auto& value) { return value ? Json(*value) : Json(nullptr); };
    Json json = Json::object();
    json["id"] = review.id;
    json["exists"] = review.exists;
    json["dirty"] = review.dirty;
    json["dirtySample"] = review.dirtySample;
    json["ahead"] = or_null(review.ahead);
    json["behind"] = or_null(review.behind);
    json["baseExists"] = review.baseExists;
    json["files"] = review.files;
    json["insertions"] = review.insertions;
    json["deletions"] = review.deletions;
    json["lastCommitAt"] = or_null(review.lastCommitAt);
    json["error"] = or_null(review.error);
    return json;
}

namespace {

Result<Json> session_worktree_status(Registry& registry, std::string workspaceId) {
    return offload([&registry, workspaceId]() -> Result<Json> {
        Json list = Json::array();
        for (const auto& worktree : registry_worktrees_of_workspace(registry, workspaceId)) {
            auto entry = worktree_status_entry(worktree_info_of(worktree));
            // One failing worktree fails the whole answer here, while a review carries its error
            // in its own entry.
            if (!entry) return std::unexpected(entry.error());
            list.push_back(serialize_worktree_status_entry(*entry));
        }
        return list;
    });
}

Result<Json> session_worktree_review(Registry& registry, std::vector<std::string> ids) {
    return offload([&registry, ids]() -> Result<Json> {
        Json list = Json::array();
        for (const auto& id : ids) {
            // Ids the registry does not know are skipped, so the answer can be shorter than the
            // request and must be matched by id, not by position.
            if (auto worktree = registry_get(registry, id)) list.push_back(worktree_review_json(ahead_behind_review(*worktree)));
        }
        return list;
    });
}

}  // namespace

void register_review_commands(Dispatcher& dispatcher) {
    async_command(dispatcher, "session_worktree_status", {"workspaceId"}, session_worktree_status);
    async_command(dispatcher, "session_worktree_review", {"ids"}, session_worktree_review);
}

}  // namespace caldrow::session_worktrees
