/*
 * Creates a git worktree on a fresh branch for a session. The command checks the workspace id and
 * offloads the rest to create_worktree, which reads the repository's current branch and commit,
 * picks a free branch name based on the title, has git make the worktree, records it and finally
 * copies files in. Choosing the name and all that follows happen under the registry's create_lock.
 * If the record can't be saved, the worktree and its branch are taken away again.
 */
#include "session_worktrees/create.h"

#include <glib.h>

#include "git/runner.h"
#include "git/worktree.h"
#include "git/worktree_list.h"
#include "core/command.h"
#include "session_worktrees/branch.h"
#include "session_worktrees/copy.h"
#include "session_worktrees/registry.h"
#include "support/ids.h"
#include "support/path_checks.h"
#include "support/text.h"
#include "support/timestamp.h"
#include "support/uuid.h"
#include "workspace/store.h"

namespace caldrow::session_worktrees {
namespace {

constexpr std::size_t kSlugLimit = 40;

// Decodes one UTF-8 character at `at` (already valid: the text came through NFD).
char32_t next_char(std::string_view text, std::size_t& at) {
    // The lead byte gives the length, and the mask keeps its payload bits. For C3 A6 the length is
    // 2 and 0xC3 & 0x1F is 3; then (3 << 6) | 0x26 gives 0xE6, which is "æ".
    const auto lead = static_cast<unsigned char>(text[at]);
    int length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t value = length == 1 ? lead : lead & (0x7F >> length);
    for (int i = 1; i < length && at + i < text.size(); ++i) value = (value << 6) | (text[at + i] & 0x3F);
    at += length;
    return value;
}

// Covers spaces beyond ASCII only; branch_slug already breaks words at ASCII characters that
// aren't letters or digits.
bool is_unicode_space(char32_t c) {
    return c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
           c == 0x202F || c == 0x205F || c == 0x3000;
}

Json result_json(const SessionWorktree& record, const CopyReport& report, const std::optional<std::string>& setup) {
    Json json = Json::object();
    json["worktree"] = session_worktree_json(record);
    json["copied"] = report.copied;
    json["skipped"] = report.skipped;
    json["setup"] = setup ? Json(*setup) : Json(nullptr);
    return json;
}

Result<Json> create_worktree(WorkspaceStore& store, Registry& registry, const std::string& workspace_id,
                             const std::string& cwd, const std::optional<std::string>& title) {
    // These apply when the workspace isn't found or has no list of its own. A list that is set
    // replaces them entirely, and an empty one means nothing is copied.
    std::vector<std::string> patterns = {".env", ".env.*"};
    std::optional<std::string> setup;
    if (auto workspace = find_workspace(store, workspace_id)) {
        if (workspace->worktreeCopy) patterns = *workspace->worktreeCopy;
        setup = workspace->worktreeSetup;
    }
    if (!is_folder(cwd)) return fail("There's no folder at " + cwd + ".");
    auto top = run_git_timed(cwd, nullptr, {"rev-parse", "--show-toplevel"});
    if (!top) return git_failure_as(top.error(), "This folder isn't a git repository.");
    const std::string root(trim_unicode(*top));
    auto head = run_git_timed(root, nullptr, {"symbolic-ref", "--quiet", "--short", "HEAD"});
    if (!head) return git_failure_as(head.error(), "The repo isn't on a branch (a detached HEAD) — check one out first.");
    const std::string base(trim_unicode(*head));
    // In a repo without commits HEAD names a branch that has no ref yet, so this lookup fails
    // although the one above succeeded.
    auto base_commit = run_git_timed(root, nullptr, {"rev-parse", "--verify", "--quiet", "refs/heads/" + base + "^{commit}"});
    if (!base_commit) return git_failure_as(base_commit.error(), "The repo has no commits yet — commit something first.");
    // The record names the main worktree as its repository, even when the workspace's folder is a
    // linked worktree itself.
    auto worktrees = list_git_worktrees(root);
    // Git lists the main worktree first. If the listing fails, the root found above is used
    // instead.
    const std::string main_folder = worktrees && !worktrees->empty() ? worktrees->front().path : root;
    const std::string id = uuid_v4();

    // Held until the function returns, so two creations can't both find the same branch name free.
    std::lock_guard creating(registry.create_lock);
    std::string slug = title ? branch_slug(*title) : std::string();
    // A missing title, or one without usable letters or digits, gives "chat-" and the first six
    // characters of the id.
    if (slug.empty()) slug = "chat-" + id.substr(0, 6);
    std::string branch = std::string(kBranchPrefix) + slug;
    // Tries "caldrow/fix", then "caldrow/fix-2", "caldrow/fix-3" and so on until no such branch
    // exists. The number comes on top of the slug's length limit.
    for (int n = 2; run_git_timed(root, nullptr, {"rev-parse", "--verify", "--quiet", "refs/heads/" + branch}); ++n) {
        branch = std::string(kBranchPrefix) + slug + "-" + std::to_string(n);
    }
    if (auto named = run_git(root, {"check-ref-format", "--branch", branch}); !named) {
        return fail("Can't name a branch " + debug_quote(branch) + ": " + named.error().message);
    }
    const std::string folder = path_text(worktree_path_for_branch(root, branch));
    // Noted as ours from before git makes it until the registry names it.
    auto made_here = add_noted_worktree({main_folder, folder, branch, std::string(trim_unicode(*base_commit)), true},
                                        "git couldn't make the worktree: ");
    if (!made_here) return std::unexpected(made_here.error());
    SessionWorktree record{id, workspace_id, main_folder, folder, branch, base, trimmed_non_blank(title), now_millis()};
    // Without a record the worktree couldn't be listed or removed by id, so it is undone. The
    // folder goes first, since git won't delete a branch that is checked out. Errors from the
    // undoing are dropped in favour of the save error.
    if (auto kept = registry_insert(registry, record); !kept) {
        (void)remove_git_worktree(worktree_info_of(record), true);
        (void)run_git(main_folder, {"branch", "-D", branch});
        return fail("Couldn't keep track of the worktree: " + kept.error().message);
    }
    // Files that couldn't be copied don't fail the creation; they are listed under "skipped". The
    // setup text is only handed back, not run here.
    return result_json(record, copy_into_worktree(root, folder, patterns), setup);
}

Result<Json> session_worktree_create(WorkspaceStore& store, Registry& registry, std::string workspaceId,
                                     std::string cwd, std::optional<std::string> title) {
    if (!is_valid_id(workspaceId)) return fail(invalid_id_sentence("workspace", workspaceId));
    // The strings are captured by value, but store and registry by reference, so those two must
    // outlive the offloaded work.
    return offload([&store, &registry, workspaceId, cwd, title] {
        return create_worktree(store, registry, workspaceId, cwd, title);
    });
}

}  // namespace

// NFD splits an accented letter into its base letter and combining marks, and the marks match none
// of the cases below, so they vanish: "Crème Brûlée!" becomes "creme-brulee". Letters of other
// scripts vanish the same way, without ending the word.
std::string branch_slug(std::string_view title) {
    gchar* decomposed = g_utf8_normalize(utf8_lossy(title).c_str(), -1, G_NORMALIZE_NFD);
    const std::string text = decomposed ? decomposed : "";
    g_free(decomposed);

    // The last entry is the word being built. A break starts a new one only if that entry isn't
    // empty, so a run of spaces and punctuation gives a single "-".
    std::vector<std::string> words(1);
    for (std::size_t at = 0; at < text.size();) {
        const char32_t c = next_char(text, at);
        std::string& word = words.back();
        // NFD doesn't decompose these letters, so they are spelled out by hand.
        if (c == U'Æ' || c == U'æ') word += "ae";
        else if (c == U'ß') word += "ss";
        else if (c == U'Ø' || c == U'ø') word += "o";
        else if (c == U'Đ' || c == U'đ') word += "d";
        else if (c == U'Ł' || c == U'ł') word += "l";
        else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) word += static_cast<char>(c);
        else if (c >= 'A' && c <= 'Z') word += static_cast<char>(c - 'A' + 'a');
        else if (c < 0x80 || is_unicode_space(c)) {
            if (!word.empty()) words.emplace_back();
        }
    }
    if (words.back().empty()) words.pop_back();
    if (words.empty()) return {};
    // Only a first word longer than the limit is cut inside, and nothing follows it then. Other
    // words are joined whole until one doesn't fit with its "-": after 38 characters a one-letter
    // word still fits (40), a two-letter one doesn't (41).
    std::string slug = words.front().substr(0, kSlugLimit);
    if (words.front().size() > kSlugLimit) return slug;
    for (std::size_t i = 1; i < words.size() && slug.size() + 1 + words[i].size() <= kSlugLimit; ++i) {
        slug += "-" + words[i];
    }
    return slug;
}

void register_create_commands(Dispatcher& dispatcher) {
    async_command(dispatcher, "session_worktree_create", {"workspaceId", "cwd", "title"}, session_worktree_create);
}

}  // namespace caldrow::session_worktrees
