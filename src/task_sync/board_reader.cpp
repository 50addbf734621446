// Reading a board the way the sync sees it, and the record ids of the task collections.

#include <nlohmann/json.hpp>

#include "support/ids.h"
#include "support/strict_json.h"
#include "task_sync/task_side.h"
#include "tasks/board_files.h"
#include "tasks/task_json.h"

namespace caldrow {

// An id splits at its first colon: "b1:t1" gives board "b1" and task "t1", provided both halves
// pass their checks, and any later colon lands in the task half for is_task_id to judge. Without a
// colon a valid id names a board alone and the task stays empty. Anything else returns a
// default-built value, so callers must look at kind before using the strings.
TaskRecordId split_task_record_id(std::string_view record_id) {
    const auto colon = record_id.find(':');
    if (colon == std::string_view::npos) {
        if (is_valid_id(record_id)) return {TaskRecordId::Kind::board_only, std::string(record_id), {}};
        return {};
    }
    const auto board = record_id.substr(0, colon);
    const auto task = record_id.substr(colon + 1);
    if (!is_valid_id(board) || !is_task_id(task)) return {};
    return {TaskRecordId::Kind::task, std::string(board), std::string(task)};
}

std::string BoardGroupKey::prefix() const { return std::string(collection()) + "/" + board_id + ":"; }

// The "team:" mark keeps a team board and a personal board with the same id apart in
// tasks_refetch; group_of_reference turns the text back into a key.
std::string BoardGroupKey::reference() const { return kind == Kind::team ? "team:" + board_id : board_id; }

// A folder with no board text is not an error: tasks and broken stay empty and the deletion marks
// are still read.
Result<BoardForSync> read_board_for_sync(const std::filesystem::path& root) {
    auto text = read_task_board(root.string());
    if (!text) return pass_error(text);
    BoardForSync board;
    if (*text) {
        auto parsed = parse_reply(**text);
        if (!parsed) return fail("the board can't be read");
        Json value = std::move(*parsed);
        // A board past its limits shows the page what fits; the sync needs it whole, or the files
        // left out would look gone here and be pulled again, or their deletion sent.
        if (value.is_object()) {
            if (auto left_out = value.find("leftOut"); left_out != value.end() && left_out->is_string()) {
                return fail("the board is past its limits: " + left_out->get<std::string>());
            }
        }
        if (value.is_object()) {
            if (auto tasks = value.find("tasks"); tasks != value.end() && tasks->is_array()) {
                for (auto& task : *tasks) {
                    if (!task.is_object()) continue;
                    auto id = task.find("id");
                    if (id == task.end() || !id->is_string() || !is_task_id(id->get_ref<const std::string&>())) continue;
                    // The id is copied out while the arguments are evaluated, before emplace can
                    // move the task that holds it.
                    board.tasks.emplace(id->get<std::string>(), std::move(task));
                }
            }
            if (auto broken = value.find("broken"); broken != value.end() && broken->is_array()) {
                for (const auto& entry : *broken) {
                    if (!entry.is_object()) continue;
                    auto file = entry.find("file");
                    if (file == entry.end() || !file->is_string()) continue;
                    std::string name = file->get<std::string>();
                    // Keeps the bare file name without its ending, so "tasks/ab12.json" is
                    // recorded as "ab12".
                    if (auto slash = name.rfind('/'); slash != std::string::npos) name = name.substr(slash + 1);
                    if (name.size() >= 5 && name.ends_with(".json")) board.broken.insert(name.substr(0, name.size() - 5));
                }
            }
        }
    }
    auto paths = task_board_paths(root.string());
    if (!paths) return pass_error(paths);
    for (const auto& [id, _] : read_deletion_marks(read_local_json(paths->board))) board.deleted.insert(id);
    return board;
}

}  // namespace caldrow
