// Staging, unstaging and reverting one hunk, or picked lines of one hunk.
#include "git/apply.h"
#include "git/commands.h"
#include "git/patch.h"
#include "git/reverted_hunks.h"
#include "core/command.h"

namespace caldrow {
namespace {

// The patch is rebuilt from the file's present diff on the given side, so a hunk that is no longer
// there fails before anything is applied. The extra flags decide the target and direction, and
// must fit that side.
Result<void> apply_whole_hunk(const std::string& cwd, const std::string& path, const std::string& hunk,
                              CheckAgainst side, const std::vector<std::string>& extra) {
    auto patch = build_current_hunk_patch(cwd, path, hunk, side);
    if (!patch) return std::unexpected(patch.error());
    return apply_patch(patch->root, patch->patch, extra);
}

Result<void> git_stage_hunk(std::string cwd, std::string path, std::string hunk) {
    // The unstaged diff runs from the index to the working file, so applying its hunk with
    // --cached brings the index forward and leaves the working file alone.
    return offload([=] { return apply_whole_hunk(cwd, path, hunk, CheckAgainst::Unstaged, {"--cached"}); });
}

Result<void> git_unstage_hunk(std::string cwd, std::string path, std::string hunk) {
    // The staged diff runs from HEAD to the index; -R with --cached takes the hunk back out of the
    // index only.
    return offload([=] { return apply_whole_hunk(cwd, path, hunk, CheckAgainst::Staged, {"--cached", "-R"}); });
}

// A revert throws the hunk's bytes away (and keeps them for its undo); the undo puts them back.
template <typename Build>
Result<void> revert(const RevertedHunk& which, bool undo, Build build) {
    auto bytes = undo ? hunk_to_put_back(which) : Result<std::string>(which.hunk);
    if (!bytes) return std::unexpected(bytes.error());
    // An undo has no diff to compare with: the revert took the hunk out of the file, so the
    // present diff no longer shows it.
    const CheckAgainst side = undo           ? CheckAgainst::Nothing
                              : which.staged ? CheckAgainst::Staged
                                             : CheckAgainst::Unstaged;
    auto patch = build(*bytes, side);
    if (!patch) return std::unexpected(patch.error());
    auto applied = apply_hunk(patch->root, patch->patch, undo, which.staged);
    // Remembered only once the revert has been applied, so a failed one leaves nothing to undo.
    // What is kept is the hunk as the patch builder returned it, with the file's raw bytes, not
    // the text that was sent in.
    if (applied && !undo) remember_reverted_hunk(which, std::move(patch->hunk));
    return applied;
}

// Left out, undo and staged both mean false, which reverts an unstaged hunk. The inner lambda can
// hold path by reference because revert calls it before returning.
Result<void> git_revert_hunk(std::string cwd, std::string path, std::string hunk, std::optional<bool> undo,
                             std::optional<bool> staged) {
    return offload([=] {
        return revert({cwd, path, hunk, staged.value_or(false)}, undo.value_or(false),
                      [&](const std::string& bytes, CheckAgainst side) {
                          return build_current_hunk_patch(cwd, path, bytes, side);
                      });
    });
}

// The patch header names the path on both sides, as for an existing file, so a new file needs an
// index entry before its lines can be applied with --cached. "add -N" makes an empty one.
Result<void> stage_lines(const std::string& cwd, const std::string& path, const std::string& hunk,
                         const std::vector<std::uint64_t>& lines) {
    auto patch = build_line_patch(cwd, path, hunk, lines, true, CheckAgainst::Unstaged);
    if (!patch) return std::unexpected(patch.error());
    bool made_entry = false;
    if (patch->new_file) {
        auto size = staged_blob_size(patch->root, path);
        if (!size) return std::unexpected(size.error());
        // No size means the index has no entry for the path. An entry that is already there,
        // perhaps with lines staged earlier, is used as it is.
        if (!*size) {
            if (auto added = run_git(patch->root, {"--literal-pathspecs", "add", "-N", "--", path}); !added) {
                return std::unexpected(added.error());
            }
            made_entry = true;
        }
    }
    auto applied = apply_patch(patch->root, patch->patch, {"--cached"});
    // Only an entry made by this call is taken back when the patch fails; removing an older one
    // would lose what was staged in it.
    if (applied || !made_entry) return applied;
    auto removed = run_git(patch->root, {"--literal-pathspecs", "update-index", "--force-remove", "--", path});
    if (!removed) {
        return fail(applied.error().message + " (and it couldn't be made untracked again: " + removed.error().message +
                    ")");
    }
    return applied;
}

Result<void> git_stage_lines(std::string cwd, std::string path, std::string hunk, std::vector<std::uint64_t> lines) {
    return offload([=] { return stage_lines(cwd, path, hunk, lines); });
}

// Passes false for forward because the patch is applied with -R: its new side must match what is
// staged now.
Result<void> unstage_lines(const std::string& cwd, const std::string& path, const std::string& hunk,
                           const std::vector<std::uint64_t>& lines) {
    auto patch = build_line_patch(cwd, path, hunk, lines, false, CheckAgainst::Staged);
    if (!patch) return std::unexpected(patch.error());
    if (auto applied = apply_patch(patch->root, patch->patch, {"--cached", "-R"}); !applied) return applied;
    // A file that was not new keeps its entry even when it ends up empty.
    if (!patch->new_file) return {};
    auto size = staged_blob_size(patch->root, path);
    if (!size) return std::unexpected(size.error());
    // The outer value tells whether an entry exists, the inner one its size; only an entry of zero
    // bytes is removed.
    if (*size && **size == 0) {
        // An emptied new file goes back to untracked rather than staying as an empty file.
        auto removed = run_git(patch->root, {"--literal-pathspecs", "update-index", "--force-remove", "--", path});
        if (!removed) return std::unexpected(removed.error());
    }
    return {};
}

Result<void> git_unstage_lines(std::string cwd, std::string path, std::string hunk,
                               std::vector<std::uint64_t> lines) {
    return offload([=] { return unstage_lines(cwd, path, hunk, lines); });
}

// Builds with forward false for the undo as well. The patch's new side is the file with the picked
// lines and its old side the file without them, so one patch serves both directions. The undo must
// be sent the same line numbers as the revert.
Result<void> git_revert_lines(std::string cwd, std::string path, std::string hunk, std::vector<std::uint64_t> lines,
                              std::optional<bool> undo, std::optional<bool> staged) {
    return offload([=] {
        return revert({cwd, path, hunk, staged.value_or(false)}, undo.value_or(false),
                      [&](const std::string& bytes, CheckAgainst side) {
                          return build_line_patch(cwd, path, bytes, lines, false, side);
                      });
    });
}

}  // namespace

void register_git_hunk_commands(Dispatcher& dispatcher) {
    async_command(dispatcher, "git_stage_hunk", {"cwd", "path", "hunk"}, git_stage_hunk);
    async_command(dispatcher, "git_unstage_hunk", {"cwd", "path", "hunk"}, git_unstage_hunk);
    async_command(dispatcher, "git_revert_hunk", {"cwd", "path", "hunk", "undo", "staged"}, git_revert_hunk);
    async_command(dispatcher, "git_stage_lines", {"cwd", "path", "hunk", "lines"}, git_stage_lines);
    async_command(dispatcher, "git_unstage_lines", {"cwd", "path", "hunk", "lines"}, git_unstage_lines);
    async_command(dispatcher, "git_revert_lines", {"cwd", "path", "hunk", "lines", "undo", "staged"},
                  git_revert_lines);
}

}  // namespace caldrow
