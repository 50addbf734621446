#pragma once
// A workspace's task board on disk: ".caldrow" in the board's root folder holds one JSON file
// per task in "tasks/", the machine-local "local.json" (next task number, deletion marks) and a
// ".gitignore" that decides whether git sees the tasks. The older single-file layout
// ".caldrow/tasks.json" is still read and is replaced by the first write.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/json.h"
#include "support/result.h"

namespace caldrow {

inline constexpr std::size_t kTaskFileLimit = 1'048'576;
inline constexpr std::size_t kTaskBoardLimit = 33'554'432;
inline constexpr std::size_t kTaskFileCountLimit = 5'000;
inline constexpr std::size_t kLegacyBoardLimit = 8'388'608;
inline constexpr std::size_t kDeletionMarksKept = 1'000;
// Task numbers stay exact in the page's numbers.
inline constexpr std::int64_t kMaxTaskNumber = (std::int64_t{1} << 53) - 1;

extern const std::string_view kLocalGitignore;
extern const std::string_view kSharedGitignore;

struct TaskBoardPaths {
    std::filesystem::path root;
    std::filesystem::path board;  // root/.caldrow
    std::filesystem::path tasks;  // root/.caldrow/tasks
};

// Expands the root and refuses a board whose folder, tasks folder, tasks.json, local.json or
// .gitignore is a symbolic link.
Result<TaskBoardPaths> task_board_paths(std::string_view root);

// The board text (compact JSON), the legacy file's text, or none when there is no board yet.
// Past kTaskFileCountLimit files or kTaskBoardLimit bytes it holds what fits, in name order, and
// "leftOut": the sentence that says how many task files it left out and why.
Result<std::optional<std::string>> read_task_board(std::string_view root);

// (task id, file text)
using TaskFile = std::pair<std::string, std::string>;

// Whether a user's write keeps the board whole for the next read: refuses a task file over
// kTaskFileLimit and a board that would grow past kTaskFileCountLimit files or kTaskBoardLimit
// bytes, with a sentence that says the limit. Only growth is held: a board already past the
// limits (a pull, a copy) can still be edited and thinned out.
Result<void> check_board_fits(const std::filesystem::path& tasks, const std::vector<TaskFile>& files,
                              const std::vector<std::string>& removed);

// Writes the given task files, deletes the removed ones and updates local.json. A task file over
// kTaskFileLimit, which the reader would show as broken, is refused before anything is written.
// The board's count and total are the caller's to check (check_board_fits): the sync's merge
// writes what it pulled, and the reader shows what fits. The caller holds
// board_write_lock. With `record_deletions` (a user's write) removed ids get a deletion mark,
// and a task written back while its deletion mark is pending (an undo) is stamped with now.
Result<void> write_task_board(const std::filesystem::path& board, const std::filesystem::path& tasks,
                              std::vector<TaskFile> files, const std::vector<std::string>& removed,
                              std::optional<std::int64_t> next_num, bool record_deletions);

// Replaces `path` with `text` through a flushed temporary file; nothing when equal; refuses a
// symbolic link.
Result<void> write_board_file(const std::filesystem::path& path, std::string_view text);

// The temporary name of one board file write: ".cdw.<pid>.<nanos>.tmp", the wall-clock
// nanoseconds in decimal.
std::string board_temp_name(long pid, std::uint64_t nanos);
// Whether `name` is one of those temporary names.
bool is_board_temp_name(std::string_view name);

// Removes the board writer's temporary files that a process killed mid-write left in the board
// folder and its tasks folder (untracked files in the user's project): regular files with that
// name, last changed longer than `age` ago, so that no write still under way loses its file. A
// board folder that the board paths refuse (a link) is left alone.
void remove_stale_board_temp_files(std::string_view root, std::chrono::seconds age);

Json read_local_json(const std::filesystem::path& board);
std::optional<std::int64_t> local_next_num(const std::filesystem::path& board);
std::map<std::string, std::int64_t> read_deletion_marks(const Json& local);
Json store_deletion_marks(Json local, const std::map<std::string, std::int64_t>& marks);
Result<void> write_local_json(const std::filesystem::path& board, const Json& local);

// A failed read naming the board file it met ("<path>: <description> (os error N)"): a board
// has many files, and the bare description leaves the user guessing which. Writes answer
// write_failure's sentences.
std::unexpected<Error> fail_at_path(const std::filesystem::path& path, int code);

// Whether the .gitignore of a board folder has the line "!tasks/".
bool gitignore_shares_tasks(const std::filesystem::path& board);

}  // namespace caldrow
