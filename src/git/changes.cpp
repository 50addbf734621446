// git_changes and git_summary: what the review view and the workspace rows show of a folder,
// and git_clone.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <charconv>
#include <cstdint>
#include <optional>
#include <system_error>

#include "core/command.h"
#include "core/expand_tilde.h"
#include "git/commands.h"
#include "git/repo.h"
#include "git/status.h"
#include "support/path_checks.h"
#include "support/text.h"

namespace caldrow {
namespace {

// A status of exactly 2000 entries is returned whole; with 2001 the last is dropped and
// filesTruncated is set.
constexpr std::size_t kFileLimit = 2000;
constexpr std::size_t kUntrackedDiffCount = 40;

// A failed command and a blank answer both become none, so callers can't tell them apart and show
// null for either.
std::optional<std::string> trimmed_answer(const Result<std::string>& output) {
    if (!output) return std::nullopt;
    std::string text(trim_unicode(*output));
    if (text.empty()) return std::nullopt;
    return text;
}

// Carries the same keys as the full answer of changes_of, so a reader can use either without
// testing which keys exist.
Json not_a_repository_changes() {
    Json json = Json::object();
    json["isRepo"] = false;
    json["branch"] = nullptr;
    json["root"] = nullptr;
    json["files"] = Json::array();
    json["filesTruncated"] = false;
    json["diff"] = "";
    json["diffTruncated"] = false;
    json["stagedDiff"] = nullptr;
    json["unstagedDiff"] = nullptr;
    json["sidesTruncated"] = false;
    return json;
}

// Gathers status and diffs through a series of git runs. Failures of the folder check, the filter
// drivers and the status end the call with an error, while a failed branch, root or diff query
// only leaves its own field null or empty.
Result<Json> changes_of(const std::string& cwd, bool sides) {
    if (!is_folder(cwd)) return fail("not a directory: " + cwd);
    // Only a timeout is reported as an error; any other failure is taken to mean that the folder
    // is in no repository.
    if (auto inside = run_git_timed(cwd, nullptr, {"rev-parse", "--is-inside-work-tree"}); !inside) {
        if (git_timed_out(inside.error())) return std::unexpected(inside.error());
        return not_a_repository_changes();
    }
    // On a detached head this gives "HEAD", and in a repository without commits the command fails
    // and the branch is null.
    const auto branch = trimmed_answer(run_git_timed(cwd, nullptr, {"rev-parse", "--abbrev-ref", "HEAD"}));
    const auto root = trimmed_answer(run_git_timed(cwd, nullptr, {"rev-parse", "--show-toplevel"}));
    FilterDriverSet drivers;
    // Has to come before the status and diff calls, which all take this set.
    if (auto read = read_filter_drivers(cwd, drivers); !read) return std::unexpected(read.error());

    // A status that failed or ran out of time must not read as a clean tree.
    auto status = git_status_porcelain(cwd, &drivers, std::nullopt);
    if (!status) return std::unexpected(status.error());
    const bool files_truncated = status->size() > kFileLimit;
    if (files_truncated) status->resize(kFileLimit);

    const std::string folder = root.value_or(cwd);
    // Against HEAD this covers staged and unstaged changes in one diff. Without a commit there is
    // no HEAD, so the empty tree stands in for it, and the last resort is the working tree against
    // the index. If all three fail, the diff stays empty and the call still succeeds.
    auto main_diff = git_diff(folder, &drivers, {"HEAD", "--"});
    if (!main_diff) main_diff = diff_against_empty_tree(folder, &drivers);
    if (!main_diff) main_diff = git_diff(folder, &drivers, {});
    std::string diff = main_diff ? std::move(*main_diff) : std::string();

    std::string untracked;
    // Status paths are relative to the repository's root, so without a root there is nothing to
    // resolve them against.
    if (root) {
        std::size_t taken = 0;
        for (const auto& entry : *status) {
            if (entry.code != "??") continue;
            // The count is compared before it grows, so 40 untracked files are tried and the 41st
            // ends the loop; a file whose diff fails uses up a place too. The size is tested
            // before a file is added, so the text can pass kDiffLimit by that last file, and
            // truncate_diff deals with the rest.
            if (taken++ == kUntrackedDiffCount || diff.size() + untracked.size() > kDiffLimit) break;
            if (auto one = untracked_file_diff(*root, &drivers, entry.path)) untracked += *one;
        }
    }

    Json json = Json::object();
    json["isRepo"] = true;
    json["branch"] = branch ? Json(*branch) : Json(nullptr);
    json["root"] = root ? Json(*root) : Json(nullptr);
    json["files"] = Json::array();
    for (const auto& entry : *status) {
        Json file = Json::object();
        file["status"] = entry.code;
        // JSON strings must be UTF-8 and file names need not be. The raw bytes of the path were
        // used for the diff above; only the shown name is converted.
        file["path"] = utf8_lossy(entry.path);
        json["files"].push_back(std::move(file));
    }
    json["filesTruncated"] = files_truncated;
    // Joined before the cut, so that the limit and the truncated flag cover tracked and untracked
    // changes together.
    diff += untracked;
    const bool diff_truncated = truncate_diff(diff);
    json["diff"] = std::move(diff);
    json["diffTruncated"] = diff_truncated;
    if (sides) {
        auto staged = git_diff(folder, &drivers, {"--cached"});
        auto unstaged = git_diff(folder, &drivers, {});
        std::string staged_text = staged ? std::move(*staged) : std::string();
        // Untracked files are not in the index, so their text belongs to the unstaged side. If the
        // unstaged diff fails, this side is empty and leaves them out as well.
        std::string unstaged_text = unstaged ? std::move(*unstaged) + untracked : std::string();
        const bool cut_staged = truncate_diff(staged_text);
        const bool cut_unstaged = truncate_diff(unstaged_text);
        json["stagedDiff"] = std::move(staged_text);
        json["unstagedDiff"] = std::move(unstaged_text);
        // Each side is cut on its own, but one flag tells of both.
        json["sidesTruncated"] = cut_staged || cut_unstaged;
    } else {
        json["stagedDiff"] = nullptr;
        json["unstagedDiff"] = nullptr;
        json["sidesTruncated"] = false;
    }
    return json;
}

Result<Json> git_changes(std::string cwd, std::optional<bool> sides) {
    // The job owns its copy of `cwd`, so it doesn't depend on the argument staying alive. An
    // absent `sides` counts as false.
    return offload([cwd = std::move(cwd), sides = sides.value_or(false)] { return changes_of(cwd, sides); });
}

// The whole text has to be a number: "3" gives 3, while "", "3x", "-1" and "4294967296" (one too
// large) give none.
std::optional<std::uint32_t> read_u32(std::string_view text) {
    std::uint32_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

// A missing ahead or behind count is written as null, which differs from 0: unknown rather than
// level with the upstream.
Json summary_json(bool is_repo, std::optional<std::string> branch, std::uint64_t changed,
                  std::optional<std::uint32_t> ahead, std::optional<std::uint32_t> behind) {
    Json json = Json::object();
    json["isRepo"] = is_repo;
    json["branch"] = branch ? Json(*branch) : Json(nullptr);
    json["changed"] = changed;
    json["ahead"] = ahead ? Json(*ahead) : Json(nullptr);
    json["behind"] = behind ? Json(*behind) : Json(nullptr);
    return json;
}

// Gets branch, ahead and behind counts and the number of changed files from a single status run.
// Unlike changes_of, it answers "not a repository" when the filter drivers or the status fail for
// a reason other than a timeout.
Result<Json> summary_of(const std::string& cwd) {
    if (!is_folder(cwd)) return fail("not a directory: " + cwd);
    const Json not_repo = summary_json(false, std::nullopt, 0, std::nullopt, std::nullopt);
    FilterDriverSet drivers;
    if (auto read = read_filter_drivers(cwd, drivers); !read) {
        if (git_timed_out(read.error())) return std::unexpected(read.error());
        return not_repo;
    }
    auto output = run_git_timed_bytes(cwd, &drivers,
                                      {"status", "--porcelain=v2", "--branch", "-z", "--ignore-submodules=dirty",
                                       untracked_files_mode(cwd)});
    if (!output) {
        if (git_timed_out(output.error())) return std::unexpected(output.error());
        return not_repo;
    }
    std::optional<std::string> branch;
    // git writes the branch.ab header only for a branch with an upstream, so without one both stay
    // empty.
    std::optional<std::uint32_t> ahead, behind;
    std::uint64_t changed = 0;
    const auto records = split_nul_records(*output);
    for (std::size_t i = 0; i < records.size(); ++i) {
        const std::string_view record = records[i];
        if (record.starts_with("# branch.head ")) {
            const auto head = record.substr(14);
            // A detached head gives no branch here, where changes_of gives "HEAD".
            branch = head == "(detached)" ? std::nullopt : std::optional(utf8_lossy(head));
        } else if (record.starts_with("# branch.ab ")) {
            // For "# branch.ab +2 -1" the fields are "+2" and "-1". The sign is cut from each, so
            // behind is the positive 1; read_u32 would refuse either sign.
            const auto fields = record.substr(12);
            const auto space = fields.find(' ');
            const auto a = fields.substr(0, space);
            const auto b = space == std::string_view::npos ? std::string_view() : fields.substr(space + 1);
            ahead = a.empty() ? std::nullopt : read_u32(a.substr(1));
            behind = b.empty() ? std::nullopt : read_u32(b.substr(1));
        } else if (record.starts_with("1 ") || record.starts_with("u ") || record.starts_with("? ")) {
            ++changed;
        } else if (record.starts_with("2 ")) {
            ++changed;
            // With -z the source path is a record of its own. Unless it is skipped, a source file
            // named "? notes" would be counted as another change.
            ++i;  // the rename's source path
        }
    }
    return summary_json(true, std::move(branch), changed, ahead, behind);
}

Result<Json> git_summary(std::string cwd) {
    return offload([cwd = std::move(cwd)] { return summary_of(cwd); });
}

// ---- git_clone

bool has_white_space(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        // trim_unicode of one character is empty exactly when it is white space.
        std::size_t length = 1;
        // The lead byte tells how long the character is: 0xE3 opens the three bytes of an
        // ideographic space. A stray continuation byte counts as one, and substr stops at the end
        // of the text if a character is cut short.
        const auto lead = static_cast<unsigned char>(text[i]);
        if (lead >= 0xF0) length = 4;
        else if (lead >= 0xE0) length = 3;
        else if (lead >= 0xC0) length = 2;
        if (trim_unicode(text.substr(i, length)).empty()) return true;
        i += length;
    }
    return false;
}

// "team/app.git/" loses its slash, is cut after the last "/" and drops ".git", giving "app". The
// colon serves the "host:app" form. A last part of just ".git" gives an empty name, which
// clone_into refuses.
std::string clone_folder_name(std::string_view url) {
    while (!url.empty() && url.back() == '/') url.remove_suffix(1);
    const auto cut = url.find_last_of("/:");
    std::string_view name = cut == std::string_view::npos ? url : url.substr(cut + 1);
    if (name.size() >= 4 && name.ends_with(".git")) name.remove_suffix(4);
    return std::string(name);
}

Result<std::string> clone_into(const std::string& url_given, const std::string& parent_given) {
    const std::string url(trim_unicode(url_given));
    if (url.empty() || url.front() == '-' || has_white_space(url)) {
        return fail("not a repository URL: " + debug_quote(url));
    }
    // Clone quotes the folder it refuses, as it quotes a refused URL.
    const std::string_view wanted = trim_unicode(parent_given);
    // "~", "~/work" and "/srv" pass; "work" and "~user" are refused, so the result never depends
    // on the current directory.
    if (wanted != "~" && !wanted.starts_with("~/") && !wanted.starts_with('/')) {
        return fail("not an absolute path: " + debug_quote(wanted));
    }
    auto parent = expand_tilde(wanted);
    if (!parent) return std::unexpected(parent.error());
    std::error_code ec;
    // git's -C needs the folder to exist. A folder that is already there is no error.
    std::filesystem::create_directories(*parent, ec);
    if (ec) return fail(ec.message());
    const std::string name = clone_folder_name(url);
    // "." and ".." would name the parent folder or the one above it instead of a new folder.
    if (name.empty() || name == "." || name == "..") return fail("can't tell the folder name from that URL");
    const auto target = *parent / name;
    // git itself would clone into an existing empty folder; here any existing target is refused.
    if (exists_following_links(target)) return fail(path_text(target) + " already exists");

    ChildCommand command;
    command.program = "git";
    // The name is passed on so that git creates the very folder that was checked above and is
    // returned below. "--" ends the options, so what follows is read as URL and folder.
    command.args = {"-C", parent->string(), "clone", "--quiet", "--", url, name};
    // Makes git fail when it needs a sign-in instead of waiting at a terminal prompt.
    command.env_extra["GIT_TERMINAL_PROMPT"] = "0";
    auto output = run_with_deadline(command, UINT_MAX);
    if (!output) return fail("couldn't run git: " + output.error().message);
    if (!output->exited_ok()) return fail(std::string(trim_unicode(utf8_lossy(output->stderr_bytes))));
    return path_text(target);
}

Result<std::string> git_clone(std::string url, std::string parent) {
    return offload([url = std::move(url), parent = std::move(parent)] { return clone_into(url, parent); });
}

}  // namespace

// The argument names stand in the order of each handler's parameters; keep the two in step when
// changing either.
void register_git_change_commands(Dispatcher& dispatcher) {
    async_command(dispatcher, "git_changes", {"cwd", "sides"}, git_changes);
    async_command(dispatcher, "git_summary", {"cwd"}, git_summary);
    async_command(dispatcher, "git_clone", {"url", "parent"}, git_clone);
}

void register_git_commands(Dispatcher& dispatcher) {
    register_git_change_commands(dispatcher);
    register_git_file_commands(dispatcher);
    register_git_hunk_commands(dispatcher);
}

}  // namespace caldrow
