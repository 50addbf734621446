/*
 * Creates, removes and inspects git worktrees. Creation checks the branch name, finds the
 * repository's top folder, picks a free sibling path and resolves the start commit before anything
 * is noted or made. Inspection first gathers the filter drivers of the worktree and its
 * checked-out submodules, and only then asks for a status with those drivers off. If the drivers
 * can't be read, no status is run.
 */
#include "git/worktree.h"

#include <system_error>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "git/status.h"
#include "support/path_checks.h"
#include "support/text.h"

namespace caldrow {
namespace fs = std::filesystem;
namespace {

constexpr std::size_t kSampleSize = 5;
constexpr int kSubmoduleDepth = 8;

}  // namespace

// Builds a sibling of the repository: root "/src/app" and branch "feat/log-in" give
// "/src/app--feat-log-in". If that path exists, "-2" is tried, then "-3" and so on. The path is
// only found free, not reserved.
fs::path worktree_path_for_branch(const fs::path& root_given, const std::string& branch) {
    std::string root_text = root_given.native();
    while (root_text.size() > 1 && root_text.back() == '/') root_text.pop_back();
    const fs::path root(root_text);
    std::string name = root.filename().native();
    if (name.empty() || name == "." || name == "..") name = "repo";
    // "/" has no parent to use, so its worktree goes directly under it, with "repo" standing in
    // for the missing name.
    const fs::path parent = root.has_relative_path() ? root.parent_path() : root;

    std::string part;
    for (char c : branch) {
        // The lead byte of a multi-byte character becomes the "-" and its continuation bytes are
        // skipped, so a two-byte "é" gives one dash.
        if ((static_cast<unsigned char>(c) & 0xC0) == 0x80) continue;  // one "-" per character, not per byte
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                          c == '.' || c == '_';
        part.push_back(keep ? c : '-');
    }
    const auto first = part.find_first_not_of('-');
    // A branch with nothing but replaced characters leaves `part` empty, and the folder name then
    // ends in "--".
    part = first == std::string::npos ? std::string() : part.substr(first, part.find_last_not_of('-') - first + 1);

    const std::string base = name + "--" + part;
    fs::path candidate = parent / base;
    for (int n = 2; exists_following_links(candidate); ++n) {
        candidate = parent / fmt::format("{}-{}", base, n);
    }
    return candidate;
}

Result<WorktreeNote> add_noted_worktree(const WorktreeMaking& making, std::string_view git_failed) {
    // The note comes before git runs, so a worktree is not made when its note can't be written.
    auto note = note_worktree_making(making);
    if (!note) return std::unexpected(note.error());
    // A new branch starts at the given commit, and --no-track keeps it from getting an upstream;
    // an existing branch is checked out by name.
    auto added = making.new_branch
                     ? run_git(making.repo, {"worktree", "add", "--no-track", "-b", making.branch, making.path, making.commit})
                     : run_git(making.repo, {"worktree", "add", making.path, making.branch});
    if (!added) return fail(fmt::format("{}{}", git_failed, added.error().message));
    return note;
}

Result<MadeWorktree> add_workspace_worktree(const std::string& folder, const std::string& branch_given) {
    const std::string branch(trim_unicode(branch_given));
    if (branch.empty()) return fail("Branch name is required.");
    if (!is_folder(folder)) return fail(fmt::format("not a directory: {}", folder));
    if (auto checked = run_git(folder, {"check-ref-format", "--branch", branch}); !checked) {
        return fail(fmt::format("invalid branch name {}: {}", debug_quote(branch), checked.error().message));
    }
    auto toplevel = run_git(folder, {"rev-parse", "--show-toplevel"});
    if (!toplevel) return fail(fmt::format("{} is not inside a git repository", folder));
    const std::string root(trim_unicode(*toplevel));
    const std::string path = path_text(worktree_path_for_branch(root, branch));

    // The full ref name keeps a tag or remote branch of the same name from counting as this
    // branch.
    const bool branch_exists = run_git(root, {"rev-parse", "--verify", "--quiet", "refs/heads/" + branch}).has_value();
    const std::string start = branch_exists ? "refs/heads/" + branch : "HEAD";
    // "^{commit}" requires the name to lead to a commit. In a repository without commits HEAD
    // fails here, before a note is written.
    auto commit = run_git(root, {"rev-parse", "--verify", start + "^{commit}"});
    if (!commit) return fail(fmt::format("git worktree add failed: {} has no commit to check out", start));
    auto note = add_noted_worktree({root, path, branch, std::string(trim_unicode(*commit)), !branch_exists},
                                   "git worktree add failed: ");
    if (!note) return std::unexpected(note.error());
    return MadeWorktree{WorktreeInfo{root, path, branch}, std::move(*note)};
}

Result<void> remove_git_worktree(const WorktreeInfo& info, bool force) {
    Result<void> outcome;
    // When the folder is already gone there is nothing for "worktree remove" to do, and the prune
    // below clears git's record of it. The prune's own result doesn't affect the outcome.
    if (exists_following_links(info.path)) {
        std::vector<std::string> args = {"worktree", "remove"};
        if (force) args.push_back("--force");
        args.push_back("--");
        args.push_back(info.path);
        if (auto removed = run_git(info.repo, args); !removed) outcome = std::unexpected(removed.error());
    }
    (void)run_git(info.repo, {"worktree", "prune"});
    return outcome;
}

// Walks the submodules depth first, adding each repository's drivers to the one set. Starting at
// depth 8, it reads eight levels below the top and fails on a checked-out submodule at the ninth.
Result<void> check_submodule_depth(FilterDriverSet& drivers, const fs::path& folder, int depth) {
    const std::string folder_text = folder.native();
    if (auto read = read_filter_drivers(folder_text, drivers); !read) return read;
    auto listing = run_git_checked(folder_text, {"ls-files", "--stage", "-z"}, {0});
    if (!listing) return std::unexpected(listing.error());
    for (const std::string_view record : split_nul_records(*listing)) {
        const auto tab = record.find('\t');
        // Records read "<mode> <id> <stage>", a tab and the path; mode 160000 marks a submodule's
        // commit.
        if (tab == std::string_view::npos || record.size() < 7 || !record.starts_with("160000 ")) continue;
        const fs::path submodule = folder / std::string(record.substr(tab + 1));
        std::error_code ec;
        // Looks at the .git entry itself without following a link; in a submodule it may be a file
        // or a folder.
        if (!fs::exists(fs::symlink_status(submodule / ".git", ec))) continue;  // not checked out
        if (depth == 0) return fail("its submodules are nested too deep to check");
        if (auto deeper = check_submodule_depth(drivers, submodule, depth - 1); !deeper) return deeper;
    }
    return {};
}

Result<WorktreeStatusEntry> worktree_status_entry(const WorktreeInfo& info) {
    WorktreeStatusEntry entry{info.path, info.branch, false, 0, {}, 0, {}};
    // A missing folder is a valid answer, not an error: exists stays false and the counts stay 0.
    if (!is_folder(info.path)) return entry;
    entry.exists = true;

    FilterDriverSet drivers;
    // Lets git_status_porcelain report changes inside submodules. That holds only because the walk
    // below must succeed before the status runs.
    drivers.covers_submodules = true;
    if (auto checked = check_submodule_depth(drivers, info.path, kSubmoduleDepth); !checked) {
        return std::unexpected(checked.error());
    }
    auto status = git_status_porcelain(info.path, &drivers, std::nullopt);
    if (!status) return std::unexpected(status.error());
    entry.changes = status->size();
    for (std::size_t i = 0; i < status->size() && i < kSampleSize; ++i) entry.sample.push_back((*status)[i].path);

    // A separate status, as the first doesn't list ignored files. In this mode a folder that
    // matches an ignore pattern is one entry, not one for each file in it.
    auto ignored = run_git_timed(info.path, &drivers,
                                 {"status", "--porcelain=v1", "-z", "--ignored=matching", "--untracked-files=normal"});
    for (auto& item : parse_status_entries(ignored ? *ignored : std::string())) {
        if (item.code != "!!") continue;
        if (entry.ignoredSample.size() < kSampleSize) entry.ignoredSample.push_back(std::move(item.path));
        // Counts past the sample's limit: 12 ignored entries give ignored 12 and five sample
        // paths.
        ++entry.ignored;
    }
    return entry;
}

Json serialize_worktree_status_entry(const WorktreeStatusEntry& entry) {
    Json json = Json::object();
    json["path"] = entry.path;
    json["branch"] = entry.branch;
    json["exists"] = entry.exists;
    json["changes"] = entry.changes;
    json["sample"] = entry.sample;
    json["ignored"] = entry.ignored;
    json["ignoredSample"] = entry.ignoredSample;
    return json;
}

}  // namespace caldrow
