// Whole files: staging, unstaging, reverting, and the commit.
#include <algorithm>
#include <cerrno>
#include <set>
#include <unistd.h>

#include "git/commands.h"
#include "git/repo.h"
#include "git/status.h"
#include "core/command.h"
#include "support/text.h"

namespace caldrow {
namespace {

// Stops at the first bad path. Callers run it before their first git call, so a list with one bad
// entry changes nothing.
Result<void> check_paths(const std::vector<std::string>& paths) {
    for (const auto& path : paths) {
        if (auto safe = check_relative_path(path); !safe) return safe;
    }
    return {};
}

// Keeps only success or the error; git's output is dropped.
Result<void> done(const Result<std::string>& outcome) {
    if (!outcome) return std::unexpected(outcome.error());
    return {};
}

// Unmerged paths in porcelain status carry a U in either column, or are AA (both added) or DD
// (both deleted).
bool is_conflict(std::string_view code) {
    return code.find('U') != std::string_view::npos || code == "AA" || code == "DD";
}

bool is_staged(std::string_view code) { return std::string_view("ACDMRT").find(code[0]) != std::string_view::npos; }

// The whole tree's status with the repository's filter programs switched off: finding out what
// changed must never run a program the repository configured.
Result<std::vector<StatusEntry>> unfiltered_status(const std::string& root) {
    FilterDriverSet drivers;
    if (auto read = read_filter_drivers(root, drivers); !read) return std::unexpected(read.error());
    return git_status_porcelain(root, &drivers, std::nullopt);
}

// Callers end args with "--", so a path that starts with a dash is not taken for an option.
std::vector<std::string> with_paths(std::vector<std::string> args, const std::vector<std::string>& paths) {
    args.insert(args.end(), paths.begin(), paths.end());
    return args;
}

// An empty list has to be refused here, because "add -A --" without paths would stage the whole
// tree. With -A, a named file that was deleted is staged as a deletion.
Result<void> stage(const std::string& cwd, const std::vector<std::string>& paths) {
    if (paths.empty()) return fail("No files given.");
    if (auto safe = check_paths(paths); !safe) return safe;
    auto root = repo_toplevel(cwd);
    if (!root) return std::unexpected(root.error());
    return done(run_git_literal(*root, with_paths({"add", "-A", "--"}, paths)));
}

Result<void> git_stage(std::string cwd, std::vector<std::string> paths) {
    return offload([=] { return stage(cwd, paths); });
}

// Narrows the given paths to those the index really has a change for. Unchanged, unstaged and
// conflicted paths are skipped without an error, so unstaging twice succeeds.
Result<void> unstage(const std::string& cwd, const std::vector<std::string>& paths) {
    if (paths.empty()) return fail("No files given.");
    if (auto safe = check_paths(paths); !safe) return safe;
    auto root = repo_toplevel(cwd);
    if (!root) return std::unexpected(root.error());
    auto status = unfiltered_status(*root);
    if (!status) return std::unexpected(status.error());
    const std::set<std::string> given(paths.begin(), paths.end());
    std::vector<std::string> list;
    for (const auto& entry : *status) {
        if (!given.contains(entry.path) || is_conflict(entry.code) || !is_staged(entry.code)) continue;
        // A staged rename is two index changes: the old path removed and the new one added. Both
        // must go back together, or the old path would stay staged as a deletion. The old path
        // comes from git rather than the caller, so it has not been through check_paths yet.
        if (entry.orig) {
            if (auto safe = check_relative_path(*entry.orig); !safe) return safe;
            list.push_back(*entry.orig);
        }
        list.push_back(entry.path);
    }
    // Needed before the calls below: "reset -q --" with no paths would unstage everything.
    if (list.empty()) return {};
    // Before the first commit there is no HEAD for restore to read, so that case goes straight to
    // reset. Reset also takes over when restore fails, and then only its error is reported.
    if (run_git(*root, {"rev-parse", "--verify", "--quiet", "HEAD"})) {
        if (run_git_literal(*root, with_paths({"restore", "--staged", "--"}, list))) return {};
    }
    return done(run_git_literal(*root, with_paths({"reset", "-q", "--"}, list)));
}

Result<void> git_unstage(std::string cwd, std::vector<std::string> paths) {
    return offload([=] { return unstage(cwd, paths); });
}

// The index entry goes first. That result is ignored because an untracked file has no entry to
// remove. A file already gone from disk (ENOENT) counts as success.
Result<void> discard_new_file(const std::string& root, const std::string& path) {
    (void)run_git_literal(root, {"rm", "--cached", "-f", "--quiet", "--", path});
    if (::unlink((root + "/" + path).c_str()) != 0 && errno != ENOENT) return fail_os(errno);
    return {};
}

// Sets both the index and the working file to HEAD's version, so staged edits to the path are lost
// too. If restore fails, checkout does the same job and its error is the one returned.
Result<void> restore_from_head(const std::string& root, const std::string& path) {
    if (run_git_literal(root, {"restore", "--source=HEAD", "--staged", "--worktree", "--", path})) return {};
    return done(run_git_literal(root, {"checkout", "HEAD", "--", path}));
}

Result<void> revert_file(const std::string& cwd, const std::string& path) {
    if (auto safe = check_relative_path(path); !safe) return safe;
    auto root = repo_toplevel(cwd);
    if (!root) return std::unexpected(root.error());
    auto status = unfiltered_status(*root);
    if (!status) return std::unexpected(status.error());
    const auto entry = std::find_if(status->begin(), status->end(), [&](const auto& e) { return e.path == path; });
    // A path that status does not list has no change to throw away, so this is a success.
    if (entry == status->end()) return {};
    if (entry->code == "??") return discard_new_file(*root, path);
    // For a rename of old.txt to new.txt, new.txt is removed and old.txt comes back from HEAD. For
    // a copy only the new file goes, since its source was not moved. The old path is checked
    // before anything is deleted, so a refusal leaves the new file in place.
    if (entry->orig) {
        if (auto safe = check_relative_path(*entry->orig); !safe) return safe;
        if (auto discarded = discard_new_file(*root, path); !discarded) return discarded;
        if (entry->code.find('R') != std::string::npos) return restore_from_head(*root, *entry->orig);
        return {};
    }
    if (entry->code.starts_with('A')) return discard_new_file(*root, path);
    return restore_from_head(*root, path);
}

Result<void> git_revert_file(std::string cwd, std::string path) {
    return offload([=] { return revert_file(cwd, path); });
}

// Has three modes. Without paths it adds and commits everything, or with staged set commits the
// index as it stands. With paths it commits only those, and other staged changes stay staged.
Result<Json> commit(const std::string& cwd, const std::string& message_given,
                    const std::optional<std::vector<std::string>>& paths, bool staged) {
    const std::string message(trim_unicode(message_given));
    if (message.empty()) return fail("A commit message is required.");
    auto root = repo_toplevel(cwd);
    if (!root) return std::unexpected(root.error());
    if (!paths) {
        if (staged) {
            // "diff --quiet" exits with 0 when there is no difference, so success here means the
            // index equals HEAD.
            if (run_git(*root, {"diff", "--cached", "--quiet", "--no-ext-diff"})) return fail("Nothing is staged.");
        } else if (auto added = run_git(*root, {"add", "-A"}); !added) {
            return std::unexpected(added.error());
        }
        if (auto made = run_git(*root, {"commit", "--quiet", "-m", message}); !made) return std::unexpected(made.error());
    } else {
        if (staged) return fail("A commit of what's staged takes no paths.");
        if (paths->empty()) return fail("No files to commit.");
        if (auto safe = check_paths(*paths); !safe) return std::unexpected(safe.error());
        auto status = unfiltered_status(*root);
        if (!status) return std::unexpected(status.error());
        // The commit also needs the old names of renamed files. Given new.txt, renamed from
        // old.txt, the list becomes new.txt, old.txt; otherwise the commit would hold the new file
        // and leave the old one's removal behind.
        std::vector<std::string> list = *paths;
        for (const auto& entry : *status) {
            if (!entry.orig || std::find(paths->begin(), paths->end(), entry.path) == paths->end()) continue;
            if (std::find(list.begin(), list.end(), *entry.orig) == list.end()) list.push_back(*entry.orig);
        }
        // Takes the given paths, not the longer list: the old name of a staged rename is in
        // neither the index nor the working tree, and add fails on a path that matches nothing.
        // The step itself is needed because commit refuses paths git does not track yet.
        if (auto added = run_git_literal(*root, with_paths({"add", "-A", "--"}, *paths)); !added) {
            return std::unexpected(added.error());
        }
        if (auto made = run_git_literal(*root, with_paths({"commit", "--quiet", "-m", message, "--"}, list)); !made) {
            return std::unexpected(made.error());
        }
    }
    auto sha = run_git(*root, {"rev-parse", "--short", "HEAD"});
    if (!sha) return std::unexpected(sha.error());
    // Without a newline, find returns npos and the whole message is the summary. "Fix
    // typo\r\nMore" gives "Fix typo" once the carriage return is dropped.
    std::string summary = message.substr(0, message.find('\n'));
    if (summary.ends_with('\r')) summary.pop_back();
    Json json = Json::object();
    json["sha"] = std::string(trim_unicode(*sha));
    json["summary"] = summary;
    return json;
}

Result<Json> git_commit(std::string cwd, std::string message, std::optional<std::vector<std::string>> paths,
                        std::optional<bool> staged) {
    return offload([=] { return commit(cwd, message, paths, staged.value_or(false)); });
}

}  // namespace

// Each list of argument names stands in the order of its handler's parameters; change the two
// together.
void register_git_file_commands(Dispatcher& dispatcher) {
    async_command(dispatcher, "git_stage", {"cwd", "paths"}, git_stage);
    async_command(dispatcher, "git_unstage", {"cwd", "paths"}, git_unstage);
    async_command(dispatcher, "git_revert_file", {"cwd", "path"}, git_revert_file);
    async_command(dispatcher, "git_commit", {"cwd", "message", "paths", "staged"}, git_commit);
}

}  // namespace caldrow
