/*
 * Runs git to apply a patch to the working tree, the index or both, and to read the size of a
 * staged file. apply_hunk is built from apply_patch calls: for both sides it checks index and
 * tree, changes the index, then the tree, and reverses the index change if the tree refuses. Each
 * step is a git run of its own, so a change made in between can still fail a later one.
 */
#include "git/apply.h"

#include <charconv>
#include <climits>

#include "git/runner.h"
#include "proc/deadline.h"
#include "support/text.h"

namespace caldrow {

Result<void> apply_patch(const std::string& folder, const std::string& patch, const std::vector<std::string>& extra) {
    ChildCommand command;
    command.program = "git";
    command.args = {"-C", folder, "apply"};
    command.args.insert(command.args.end(), extra.begin(), extra.end());
    command.args.push_back("--whitespace=nowarn");
    command.args.push_back("-");
    command.input = patch;
    auto output = run_with_deadline(command, UINT_MAX);
    if (!output) return fail("couldn't run git: " + output.error().message);
    if (output->exited_ok()) return {};
    std::string error(trim_unicode(utf8_lossy(output->stderr_bytes)));
    if (error.find("patch does not apply") != std::string::npos) {
        return fail("The file changed since the diff was loaded — refresh and try again.");
    }
    // git's own message comes first; the error from writing the patch is used only when git
    // printed nothing.
    if (error.empty() && output->input_error) return fail(os_error_text(output->input_error));
    return fail(std::move(error));
}

Result<void> apply_hunk(const std::string& folder, const std::string& patch, bool forward, bool index_too) {
    std::vector<std::string> direction;
    if (!forward) direction.push_back("-R");
    // Puts the direction between the two lists: a reversed check of the index becomes "--cached -R
    // --check".
    const auto with = [&](std::vector<std::string> first, std::vector<std::string> last = {}) {
        first.insert(first.end(), direction.begin(), direction.end());
        first.insert(first.end(), last.begin(), last.end());
        return first;
    };
    if (!index_too) return apply_patch(folder, patch, direction);
    if (auto checked = apply_patch(folder, patch, with({"--cached"}, {"--check"})); !checked) return checked;
    // The index has already accepted the patch, so a refusal here comes from the working tree, and
    // the message speaks of that.
    if (!apply_patch(folder, patch, with({}, {"--check"}))) {
        return fail(forward ? "The file changed since — refresh and try again."
                            : "Unstaged edits overlap this hunk — revert or stage those first.");
    }
    if (auto staged = apply_patch(folder, patch, with({"--cached"})); !staged) return staged;
    auto applied = apply_patch(folder, patch, direction);
    if (applied) return applied;
    // The undo runs opposite to the staging: a forward hunk is taken out with -R, a reversed one
    // is put back without it.
    const std::vector<std::string> undo = forward ? std::vector<std::string>{"--cached", "-R"}
                                                  : std::vector<std::string>{"--cached"};
    if (auto back = apply_patch(folder, patch, undo); !back) {
        return fail(applied.error().message + " (and the index couldn't be put back: " + back.error().message + ")");
    }
    return applied;
}

Result<std::optional<std::uint64_t>> staged_blob_size(const std::string& folder, const std::string& path) {
    // Literal pathspecs keep a name such as "a*.txt" from matching other files. `folder` should be
    // the repository's root, because ":0:" below resolves the path from there while ls-files
    // starts at `folder`.
    auto listing = run_git(folder, {"--literal-pathspecs", "ls-files", "-s", "-z", "--", path});
    if (!listing) return std::unexpected(listing.error());
    bool found = false;
    for (const std::string_view record : split_nul_records(*listing)) {
        const auto tab = record.find('\t');
        // A folder's path lists the files under it, so only an exact match counts. A file listed
        // only at conflict stages matches too, but has no stage 0, and the size query then returns
        // an error.
        if (tab != std::string_view::npos && record.substr(tab + 1) == path) {
            found = true;
            break;
        }
    }
    if (!found) return std::optional<std::uint64_t>();
    auto size = run_git(folder, {"cat-file", "-s", ":0:" + path});
    if (!size) return std::unexpected(size.error());
    std::string_view digits = trim_unicode(*size);
    // from_chars doesn't accept a leading plus sign.
    if (digits.starts_with('+')) digits.remove_prefix(1);
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) {
        return fail("couldn't read the index");
    }
    return std::optional<std::uint64_t>(value);
}

}  // namespace caldrow
