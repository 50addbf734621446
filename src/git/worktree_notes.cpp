#include "git/worktree_notes.h"

#include <ctime>
#include <system_error>

#include <nlohmann/json.hpp>

#include "core/atomic_write.h"
#include "core/data_dir.h"
#include "git/runner.h"
#include "git/worktree.h"
#include "git/worktree_list.h"
#include "support/ids.h"
#include "support/json_read.h"
#include "support/path_checks.h"
#include "support/read_file.h"
#include "support/strict_json.h"
#include "support/text.h"
#include "support/uuid.h"
#include "support/write_failure.h"

namespace caldrow {
namespace fs = std::filesystem;
namespace {

// A note is a handful of paths; anything larger is not one of ours.
constexpr std::size_t kMaxNoteBytes = 64 * 1024;

std::optional<WorktreeMaking> read_note(const fs::path& file, std::int64_t& written_at) {
    auto read = read_regular_file(file, kMaxNoteBytes, false);
    if (!read) return std::nullopt;
    written_at = read->mtime_sec;
    auto json = parse_strict(read->bytes);
    if (!json) return std::nullopt;
    WorktreeMaking making;
    const auto reason = FieldReader(*json, "struct WorktreeMaking")
                            .required("repo", making.repo)
                            .required("path", making.path)
                            .required("branch", making.branch)
                            .required("commit", making.commit)
                            .required("newBranch", making.new_branch)
                            .reason();
    if (reason || making.repo.empty() || making.path.empty() || making.commit.empty()) return std::nullopt;
    return making;
}

std::string git_line(const std::string& folder, const std::vector<std::string>& args) {
    auto out = run_git(folder, args);
    return out ? std::string(trim_unicode(*out)) : std::string();
}

// Whether the worktree still holds only what git checked out for the making: its branch at the
// noted commit, and not one change, untracked or ignored file.
bool only_the_checkout(const WorktreeMaking& making) {
    if (git_line(making.path, {"symbolic-ref", "--quiet", "HEAD"}) != "refs/heads/" + making.branch) return false;
    if (git_line(making.path, {"rev-parse", "--verify", "--quiet", "HEAD^{commit}"}) != making.commit) return false;
    auto status = worktree_status_entry(WorktreeInfo{making.repo, making.path, making.branch});
    return status && status->exists && status->changes == 0 && status->ignored == 0;
}

bool is_listed(const std::vector<GitWorktree>& worktrees, const std::string& path) {
    for (const auto& worktree : worktrees) {
        if (worktree.path == path) return true;
    }
    return false;
}

// Takes away what the making left, as far as it is still only that.
void take_away(const WorktreeMaking& making) {
    auto worktrees = list_git_worktrees(making.repo);
    if (!worktrees) return;
    if (is_listed(*worktrees, making.path)) {
        if (!only_the_checkout(making)) return;
        // Without --force: git itself refuses a worktree that holds anything of the user's.
        if (!run_git(making.repo, {"worktree", "remove", "--", making.path})) return;
    } else if (exists_following_links(making.path)) {
        return;  // a folder git does not know as this worktree: not ours to judge
    }
    (void)run_git(making.repo, {"worktree", "prune"});
    if (!making.new_branch) return;
    const std::string ref = "refs/heads/" + making.branch;
    worktrees = list_git_worktrees(making.repo);
    if (!worktrees || worktree_of_branch(*worktrees, ref)) return;
    // Deleted only while it still points where it was made.
    (void)run_git(making.repo, {"update-ref", "-d", ref, making.commit});
}

}  // namespace

WorktreeNote::~WorktreeNote() {
    if (file_.empty()) return;
    std::error_code ec;
    fs::remove(file_, ec);
}

WorktreeNote& WorktreeNote::operator=(WorktreeNote&& other) noexcept {
    if (this != &other) {
        WorktreeNote gone(std::move(*this));
        file_ = std::exchange(other.file_, {});
    }
    return *this;
}

Result<WorktreeNote> note_worktree_making(const WorktreeMaking& making) {
    auto refused = [](const Error& why) { return std::unexpected(Error("The worktree wasn't made: " + why.message, why.os_error)); };
    const fs::path folder = app_data_dir() / kWorktreeNotesFolder;
    if (auto made = create_data_folders(folder); !made) return refused(made.error());
    const Json note = {{"repo", making.repo},     {"path", making.path},          {"branch", making.branch},
                       {"commit", making.commit}, {"newBranch", making.new_branch}};
    const fs::path file = folder / (uuid_v4() + ".json");
    if (auto written = write_file_atomic(file, note.dump(), 0600); !written) return refused(written.error());
    return WorktreeNote(file);
}

void sweep_worktree_notes(const fs::path& data_dir, const std::function<bool(std::string_view)>& named,
                          std::chrono::seconds age) {
    const std::int64_t cutoff = static_cast<std::int64_t>(std::time(nullptr)) - age.count();
    std::error_code ec;
    for (fs::directory_iterator it(data_dir / kWorktreeNotesFolder, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path file = it->path();
        if (file.extension() != ".json" || !is_valid_id(file.stem().string())) continue;  // not a note
        std::int64_t written_at = 0;
        const std::optional<WorktreeMaking> making = read_note(file, written_at);
        if (making && written_at >= cutoff) continue;  // a making may still be under way
        if (making && !named(making->path)) {
            if (!is_folder(making->repo)) continue;  // the repository is away for now: asked at the next start
            take_away(*making);
        }
        std::error_code removed;
        fs::remove(file, removed);
    }
}

}  // namespace caldrow
