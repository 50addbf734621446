/*
 * Serves the page's board commands: reading, writing, and sharing through git. A write is parsed
 * and checked first, then takes the board write lock for the comparison with the sync count, the
 * limits and the disk work. Changing the sharing updates git's index and the .gitignore under the
 * same lock, then asks for the resulting state after releasing it. The git calls run under a
 * deadline.
 */
#include "tasks/commands.h"

#include <cstdlib>

#include <fmt/core.h>

#include "git/runner.h"
#include "core/atomic_write.h"
#include "core/command.h"
#include "proc/deadline.h"
#include "support/text.h"
#include "support/write_failure.h"
#include "tasks/board_files.h"
#include "tasks/board_lock.h"
#include "tasks/task_json.h"

namespace caldrow {
namespace {

// Bounds the incoming text before it is parsed; check_board_fits measures the task files
// themselves later.
constexpr std::size_t kBoardJsonLimit = 33'554'432;
constexpr const char* kChangedSentence = "TASKS_CHANGED: the board changed on disk since it was read";

// A board's git runs with an argument vector, never asks for credentials, and gives up after 60 s.
ChildCommand board_git(const std::string& root, const std::vector<std::string>& args) {
    ChildCommand command = git_command(root, args);
    command.env_extra["GIT_TERMINAL_PROMPT"] = "0";
    return command;
}

Result<Json> tasks_read(std::string root) {
    auto text = read_task_board(root);
    if (!text) return pass_error(text);
    // No board yet becomes JSON null. A board goes out as one JSON string holding its text, not as
    // a nested object.
    if (!*text) return Json(nullptr);
    return Json(std::move(**text));
}

Result<void> tasks_write(std::string root, std::string json, std::optional<std::vector<std::string>> removed,
                         std::optional<std::uint64_t> sync_rev) {
    if (json.size() > kBoardJsonLimit) {
        return fail(fmt::format("The board's tasks can take at most {} together: delete some done ones first",
                                byte_size_text(kBoardJsonLimit)));
    }
    auto board = parse_lenient(json);
    if (!board) return fail("not a board: " + board.error().message);
    if (!board->is_object()) return fail("not a board: expected an object");
    auto tasks = board->find("tasks");
    if (tasks == board->end() || !tasks->is_array()) return fail("not a board: no task list");
    auto files = task_files_from_list(*tasks);
    if (!files) return pass_error(files);
    const std::vector<std::string> removed_ids = removed.value_or(std::vector<std::string>{});
    if (auto bad = first_bad_task_id(removed_ids)) return fail("not a task id: " + *bad);

    // Taken after parsing, and held to the end so that no other writer that takes it can change
    // the board between the checks and the write.
    std::lock_guard lock(board_write_lock());
    auto paths = task_board_paths(root);
    if (!paths) return pass_error(paths);
    const auto rev = board_sync_rev(paths->root);
    // At 0 the sync has not written this board in this process, so any syncRev passes, even none.
    // Later it must match exactly: at 3, both 2 and a missing value are refused.
    if (rev != 0 && sync_rev != rev) return fail(kChangedSentence);
    std::optional<std::int64_t> next_num;
    if (auto it = board->find("nextNum"); it != board->end() && it->is_number_integer()) {
        if (it->is_number_unsigned()) {
            // Capped while still unsigned, so a huge number can't turn negative. A negative one
            // leaves next_num empty, and the stored number stays.
            next_num = static_cast<std::int64_t>(std::min<std::uint64_t>(it->get<std::uint64_t>(), kMaxTaskNumber));
        } else if (it->get<std::int64_t>() >= 0) {
            next_num = it->get<std::int64_t>();
        }
    }
    if (auto fits = check_board_fits(paths->tasks, *files, removed_ids); !fits) return fits;
    return write_task_board(paths->board, paths->tasks, std::move(*files), removed_ids, next_num, true);
}

Result<Json> tasks_sharing(std::string root) {
    auto sharing = board_sharing_state(root);
    if (!sharing) return pass_error(sharing);
    return sharing->to_json();
}

Result<Json> tasks_set_shared(std::string root, bool shared) {
    std::uint64_t removed = 0;
    {
        std::lock_guard lock(board_write_lock());
        auto paths = task_board_paths(root);
        if (!paths) return pass_error(paths);
        if (auto made = create_data_folders(paths->board); !made) return pass_error(made);
        const std::string folder = paths->root.string();
        // Only taking a board out of sharing touches git's index, and only when the folder belongs
        // to a repository.
        if (!shared && git_probe(folder, {"rev-parse", "--git-dir"})) {
            if (auto listed = git_probe(folder, {"ls-files", "-z", "--", ".caldrow/tasks"})) {
                // With -z each path ends in a NUL, so a path may contain a newline. The empty
                // piece after a last NUL isn't counted.
                for (auto piece : split_nul_records(*listed)) removed += piece.empty() ? 0 : 1;
            }
            const unsigned deadline = git_deadline_seconds();
            // --cached takes the files out of the index only and leaves them on disk, and
            // --ignore-unmatch lets a board that was never tracked pass. It runs before the
            // .gitignore is rewritten, so a failure leaves the sharing setting as it was.
            auto output = run_with_deadline(
                board_git(folder, {"rm", "-r", "-f", "--cached", "--quiet", "--ignore-unmatch", "--",
                                   ".caldrow/tasks", ".caldrow/.gitignore"}),
                deadline);
            if (!output) return pass_error(Result<void>(std::unexpected(output.error())));
            if (!output->exited_ok()) {
                // Without an exit status there is no answer from git to quote, so the sentence
                // about the deadline is used.
                const std::string why = output->status ? std::string(trim_unicode(utf8_lossy(output->stderr_bytes)))
                                                       : git_gave_up_sentence(deadline);
                return fail("couldn't take the board out of git: " + why);
            }
        }
        if (shared) removed = 0;
        auto written = write_board_file(paths->board / ".gitignore", shared ? kSharedGitignore : kLocalGitignore);
        if (!written) return pass_error(written);
    }
    // The lock is released by now, so these git calls don't hold up other board writers.
    auto sharing = board_sharing_state(root);
    if (!sharing) return pass_error(sharing);
    sharing->removedFromGit = removed;
    return sharing->to_json();
}

}  // namespace

Json BoardSharing::to_json() const {
    return Json{{"shared", shared}, {"repo", repo}, {"tracked", tracked}, {"me", me}, {"removedFromGit", removedFromGit}};
}

// A run that fails to start, times out or exits with an error gives none, so callers can't tell
// these apart. The output is trimmed, which lets "true\n" compare equal to "true".
std::optional<std::string> git_probe(const std::string& root, const std::vector<std::string>& args) {
    auto output = run_with_deadline(board_git(root, args), kGitDeadlineSeconds);
    if (!output || !output->exited_ok()) return std::nullopt;
    return std::string(trim_unicode(utf8_lossy(output->stdout_bytes)));
}

Result<BoardSharing> board_sharing_state(const std::string& root) {
    auto paths = task_board_paths(root);
    if (!paths) return pass_error(paths);
    const std::string folder = paths->root.string();
    BoardSharing sharing;
    sharing.shared = gitignore_shares_tasks(paths->board);
    // An empty result also compares unequal to "true", so a failed probe means no repository.
    sharing.repo = git_probe(folder, {"rev-parse", "--is-inside-work-tree"}) == "true";
    if (sharing.repo) {
        auto listed = git_probe(folder, {"ls-files", "--", ".caldrow/tasks"});
        sharing.tracked = listed && !listed->empty();
    }
    // git config exits with an error when the name isn't set, which leads to the USER variable.
    // With neither, the name stays as BoardSharing starts it.
    if (auto name = git_probe(folder, {"config", "user.name"}); name && !name->empty()) {
        sharing.me = *name;
    } else if (const char* user = std::getenv("USER")) {
        sharing.me = user;
    }
    return sharing;
}

// The argument names stand in the order of each handler's parameters, so a change to one needs the
// same change in the other.
void register_task_commands(Dispatcher& dispatcher) {
    async_command(dispatcher, "tasks_read", {"root"}, tasks_read);
    async_command(dispatcher, "tasks_write", {"root", "json", "removed", "syncRev"}, tasks_write);
    async_command(dispatcher, "tasks_sharing", {"root"}, tasks_sharing);
    async_command(dispatcher, "tasks_set_shared", {"root", "shared"}, tasks_set_shared);
}

}  // namespace caldrow
