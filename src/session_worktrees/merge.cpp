/*
 * Merges a session branch into its base, and removes session worktrees. A merge collects facts in
 * a MergeCheck and asks merge_blocker_message twice: first about the state of both sides, then
 * about conflicts found by a trial merge that touches no checkout. If the base is checked out
 * somewhere, "git merge" runs in that folder; otherwise only the base's ref is moved. Removal
 * takes the worktree first, then the branch if asked, and the registry record last, so a failure
 * on the way keeps the record.
 */
#include "session_worktrees/merge.h"

#include <charconv>

#include <fmt/core.h>

#include "git/status.h"
#include "git/worktree.h"
#include "git/worktree_list.h"
#include "core/command.h"
#include "core/data_dir.h"
#include "proc/deadline.h"
#include "session_worktrees/branch.h"
#include "session_worktrees/registry.h"
#include "session_worktrees/review.h"
#include "support/path_checks.h"
#include "support/text.h"

namespace caldrow::session_worktrees {
namespace {

constexpr unsigned kTrialMergeSeconds = 120;
constexpr std::string_view kUnknown = "That worktree isn't known any more.";

std::string uncommitted(std::uint64_t n) { return fmt::format("{} uncommitted change{}", n, n == 1 ? "" : "s"); }

// A "\r" before the line break is dropped. A final line break adds no empty entry, while empty
// lines in between are kept.
std::vector<std::string> lines_of(std::string_view text) {
    std::vector<std::string> lines;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.emplace_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

// The folder where `base` is checked out, if any.
Result<std::optional<std::string>> checkout_of(const std::string& folder, const std::string& base) {
    auto worktrees = list_git_worktrees(folder);
    if (!worktrees) return std::unexpected(worktrees.error());
    return worktree_of_branch(*worktrees, "refs/heads/" + base);
}

Result<std::string> resolved(const std::string& folder, const std::string& ref) {
    auto id = run_git_timed(folder, nullptr, {"rev-parse", "--verify", "--quiet", ref + "^{commit}"});
    // Each ref passed in has to start with "refs/heads/"; those 11 characters are cut off to leave
    // the branch name.
    if (!id) return fail(fmt::format("{} can't be read.", ref.substr(11)));
    return std::string(trim_unicode(*id));
}

// The tree is the id of the merged result git wrote, used again when a merge commit has to be
// built by hand. The conflicts are paths, empty when both sides merge without any.
struct TrialMerge {
    std::string tree;
    std::vector<std::string> conflicts;
};

Result<TrialMerge> trial_merge(const std::string& folder, const std::string& old_id, const std::string& tip_id) {
    ChildCommand command;
    command.program = "git";
    // merge-tree works in the object store alone, so neither files nor index change. Turning
    // core.quotePath off keeps non-ASCII paths readable in the refusal that lists them.
    command.args = {"-C", folder, "-c", "core.fsmonitor=false", "-c", "core.quotePath=false", "merge-tree",
                    "--write-tree", "--name-only", "--no-messages", old_id, tip_id};
    auto output = run_with_deadline(command, kTrialMergeSeconds);
    if (!output) return fail("couldn't run git: " + output.error().message);
    const auto code = output->exit_code();
    // Git exits with 0 for a merge without conflicts and 1 for one with them. Another status, or
    // none at all, means the trial itself didn't work.
    if (!code || (*code != 0 && *code != 1)) {
        return fail("git couldn't try the merge: " + std::string(trim_unicode(utf8_lossy(output->stderr_bytes))));
    }
    const auto lines = lines_of(utf8_lossy(output->stdout_bytes));
    TrialMerge trial;
    if (!lines.empty()) trial.tree = std::string(trim_unicode(lines.front()));
    if (*code == 1) {
        for (std::size_t i = 1; i < lines.size(); ++i) {
            if (!lines[i].empty()) trial.conflicts.push_back(lines[i]);
        }
    }
    return trial;
}

Json merge_result(const SessionWorktree& w, const std::optional<std::string>& into, std::uint32_t commits) {
    Json json = Json::object();
    json["base"] = w.base;
    json["branch"] = w.branch;
    json["into"] = into ? Json(*into) : Json(nullptr);
    json["commits"] = commits;
    return json;
}

Result<Json> merge(Registry& registry, const std::string& id) {
    const auto found = registry_get(registry, id);
    if (!found) return fail(std::string(kUnknown));
    const SessionWorktree& w = *found;
    const WorktreeReview review = ahead_behind_review(w);
    if (review.error) return fail(*review.error);
    // Worktrees share their branches with the main repository, so when the session's folder is
    // gone the refs can still be read and moved from there.
    const std::string folder = is_folder(w.path) ? w.path : w.repo;
    const std::string base_ref = "refs/heads/" + w.base, branch_ref = "refs/heads/" + w.branch;

    auto target = checkout_of(folder, w.base);
    if (!target) return std::unexpected(target.error());
    // The two empty fields stand for a base that isn't checked out and a trial that hasn't run;
    // the first check passes over both.
    MergeCheck check{std::nullopt, std::nullopt, review.ahead, review.dirty, review.baseExists};
    if (*target) {
        FilterDriverSet drivers;
        if (auto read = read_filter_drivers(**target, drivers); !read) return std::unexpected(read.error());
        // Untracked files don't hold up the merge, and neither do submodules whose only changes
        // are inside their own folders.
        auto status = run_git_timed_bytes(**target, &drivers, {"status", "--porcelain=v1", "-z", "--untracked-files=no",
                                                               "--ignore-submodules=dirty"});
        if (!status) return std::unexpected(status.error());
        check.target = MergeTarget{**target, parse_status_entries(*status).size()};
    }
    // Refusing here spares the trial merge. It also guarantees that review.ahead has a value,
    // which is read without a test further down.
    if (auto refusal = merge_blocker_message(w.branch, w.base, check)) return fail(*refusal);

    // Both ends are read once: every later step names these commits, so a branch that moves
    // meanwhile neither loses commits nor takes unreviewed ones in.
    auto old_id = resolved(folder, base_ref);
    if (!old_id) return std::unexpected(old_id.error());
    auto tip_id = resolved(folder, branch_ref);
    if (!tip_id) return std::unexpected(tip_id.error());
    auto trial = trial_merge(folder, *old_id, *tip_id);
    if (!trial) return std::unexpected(trial.error());
    check.conflicts = trial->conflicts;
    if (auto refusal = merge_blocker_message(w.branch, w.base, check)) return fail(*refusal);

    // The review's count is the fallback. The range counts what this merge brings in, even if the
    // branch has moved since the review, and from_chars leaves the fallback in place when it finds
    // no number.
    std::uint32_t commits = *review.ahead;
    if (auto counted = run_git_timed(folder, nullptr, {"rev-list", "--count", *old_id + ".." + *tip_id})) {
        const std::string_view digits = trim_unicode(*counted);
        std::from_chars(digits.data(), digits.data() + digits.size(), commits);
    }
    const std::string message = "Merge branch '" + w.branch + "' into " + w.base;
    if (*target) {
        // Run in the checkout so its files and index move along with the branch; moving the ref
        // alone would make that folder look changed. The message is given because git would
        // otherwise name the commit id instead of the branch.
        auto merged = run_git(**target, {"merge", "--no-edit", "-m", message, *tip_id});
        if (!merged) {
            (void)run_git(**target, {"merge", "--abort"});
            return fail("The merge stopped and was undone — nothing was changed. git: " + merged.error().message);
        }
        return merge_result(w, **target, commits);
    }
    // If the old base is an ancestor of the tip, the base can simply move forward to it. Otherwise
    // a commit is built from the trial's tree, with the old base as first parent and the session's
    // tip as second.
    std::string new_id = *tip_id;
    if (!run_git_timed(folder, nullptr, {"merge-base", "--is-ancestor", *old_id, *tip_id})) {
        auto made = run_git(folder, {"commit-tree", trial->tree, "-p", *old_id, "-p", *tip_id, "-m", message});
        if (!made) return std::unexpected(made.error());
        new_id = std::string(trim_unicode(*made));
    }
    // Git moves the ref only if it still points at old_id, so a base that gained commits meanwhile
    // gives an error here.
    if (auto moved = run_git(folder, {"update-ref", "-m", "caldrow: merge " + w.branch, base_ref, new_id, *old_id});
        !moved) {
        return std::unexpected(moved.error());
    }
    return merge_result(w, std::nullopt, commits);
}

Result<Json> session_worktree_merge(Registry& registry, std::string id) {
    return offload([&registry, id] { return merge(registry, id); });
}

Result<void> remove(Registry& registry, const std::string& id, bool delete_branch, bool discard) {
    const auto w = registry_get(registry, id);
    if (!w) return fail(std::string(kUnknown));
    // With discard the error is passed on as it is, since uncommitted changes can't be the
    // explanation then.
    if (auto removed = remove_git_worktree(worktree_info_of(*w), discard); !removed) {
        if (discard) return removed;
        return fail("It has uncommitted changes — commit them in Review first, or discard. git: " +
                    removed.error().message);
    }
    // Discard forces this step too, so unmerged commits go with the branch. Without it an unmerged
    // branch is refused here, after the folder has already been removed.
    if (delete_branch) {
        if (auto deleted = delete_session_branch(*w, discard); !deleted) return deleted;
    }
    return registry_remove(registry, id);
}

Result<void> session_worktree_remove(Registry& registry, std::string id, bool deleteBranch, bool discard) {
    return offload([&registry, id, deleteBranch, discard] { return remove(registry, id, deleteBranch, discard); });
}

}  // namespace

// The home folder must end at a path boundary: with home "/home/u", "/home/u/x" becomes "~/x", but
// "/home/u2" stays as it is. Slashes at the end of home are ignored, and an empty home or "/"
// shortens nothing.
std::string shortened_path(const std::string& path, const std::string& home_given) {
    std::string home = home_given;
    while (home.size() > 1 && home.back() == '/') home.pop_back();
    if (home.empty() || home == "/") return path;
    if (path == home) return "~";
    if (path.starts_with(home + "/")) return "~" + path.substr(home.size());
    return path;
}

// The first reason that applies wins, so the order matters: a missing base comes before the commit
// count, which is measured against it. An unset target or conflict list is passed over, but an
// unset ahead count refuses the merge.
std::optional<std::string> merge_blocker_message(const std::string& branch, const std::string& base,
                                                 const MergeCheck& check) {
    if (!check.baseExists) return base + " isn't there any more — keep the branch, or discard it.";
    if (check.dirty > 0) return "It has " + uncommitted(check.dirty) + " — commit them in Review first.";
    if (!check.ahead) return branch + " can't be read.";
    if (*check.ahead == 0) return "Nothing to merge — " + branch + " has no commits " + base + " doesn't.";
    if (check.target && check.target->changes > 0) {
        return base + " has " + uncommitted(check.target->changes) + " in " +
               shortened_path(check.target->folder, home_dir().string()) + " — commit or stash them first.";
    }
    if (check.conflicts && !check.conflicts->empty()) {
        const auto& paths = *check.conflicts;
        std::string listed;
        // At most three paths are named; with five conflicts the sentence lists three and adds
        // "and 2 more".
        for (std::size_t i = 0; i < paths.size() && i < 3; ++i) listed += (i ? ", " : "") + paths[i];
        if (paths.size() > 3) listed += fmt::format(" and {} more", paths.size() - 3);
        return branch + " conflicts with " + base + " in " + listed + " — nothing was changed.";
    }
    return std::nullopt;
}

void register_merge_commands(Dispatcher& dispatcher) {
    async_command(dispatcher, "session_worktree_merge", {"id"}, session_worktree_merge);
    async_command(dispatcher, "session_worktree_remove", {"id", "deleteBranch", "discard"}, session_worktree_remove);
}

}  // namespace caldrow::session_worktrees
