// Bringing the pulled records of one board into one board folder: the later "updatedAt" wins,
// event lists are united, and a local edit later than a pulled deletion survives it.

#include <algorithm>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "support/pretty_json.h"
#include "support/strict_json.h"
#include "support/timestamp.h"
#include "support/uuid.h"
#include "task_sync/task_side.h"
#include "tasks/board_files.h"
#include "tasks/board_lock.h"
#include "tasks/task_json.h"
#include "workspace/sync_payload.h"

namespace caldrow {
namespace {

constexpr std::size_t kMergedEventsKept = 200;

// None when the member is missing, isn't a string or can't be read as a time; merge_board then
// treats the task as having no claim to be later.
std::optional<std::int64_t> updated_at(const Json& task) {
    auto it = task.find("updatedAt");
    if (it == task.end() || !it->is_string()) return std::nullopt;
    return parse_sync_time(it->get_ref<const std::string&>());
}

std::string event_key(const Json& event) {
    std::string key;
    for (const char* member : {"at", "by", "kind", "text"}) {
        // The separator goes before every member but "at", even while the key is still empty. So
        // an event with only at "x" and one with only by "x" get different keys.
        if (!key.empty() || member[0] != 'a') key += '\x1f';
        if (event.is_object()) {
            auto it = event.find(member);
            if (it != event.end() && it->is_string()) key += it->get_ref<const std::string&>();
        }
    }
    return key;
}

std::size_t member_count(const Json& event) { return event.is_object() ? event.size() : 0; }

// Events with equal keys become one, also within one side. The copy with more members wins; on a
// tie the first seen stays, which is the local one when both sides have it.
Json unite_events(const Json& local, const Json& pulled) {
    std::vector<Json> kept;
    std::map<std::string, std::size_t> places;
    for (const Json* side : {&local, &pulled}) {
        auto it = side->find("events");
        if (it == side->end() || !it->is_array()) continue;
        for (const auto& event : *it) {
            const std::string key = event_key(event);
            auto place = places.find(key);
            if (place == places.end()) {
                places.emplace(key, kept.size());
                kept.push_back(event);
            } else if (member_count(event) > member_count(kept[place->second])) {
                kept[place->second] = event;
            }
        }
    }
    sort_events_by_at(kept);
    // Trims from the front of the sorted list: of 230 events the first 30 go.
    if (kept.size() > kMergedEventsKept) kept.erase(kept.begin(), kept.end() - kMergedEventsKept);
    return Json(std::move(kept));
}

// Compares sorted forms, so a mere difference in member order doesn't cause a write.
bool same_task(const Json& a, const Json& b) { return sorted_json(a) == sorted_json(b); }

// The task's file text within the reader's limit for one file, dropping its oldest events;
// none when it can't fit.
std::optional<std::string> fitted_file_text(Json& task) {
    // Drops a quarter of the events per round, or one when 7 or fewer are left: 200, 150, 113 and
    // so on. The list shrinks each time, so the loop ends. The caller's task is trimmed too and
    // stays equal to the text.
    for (;;) {
        auto file = task_file_text(task);
        if (!file) return std::nullopt;
        if (file->second.size() <= kTaskFileLimit) return std::move(file->second);
        auto it = task.find("events");
        if (it == task.end() || !it->is_array() || it->empty()) return std::nullopt;
        const std::size_t n = it->size();
        it->erase(it->begin(), it->begin() + static_cast<std::ptrdiff_t>(n > 7 ? n / 4 : 1));
    }
}

bool folder_exists(const std::filesystem::path& path) {
    struct stat info{};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The tasks of a legacy single-file board, each with a usable id: a task without one, or whose
// id another task took first, gets a new id, so turning the board into task files loses none.
std::map<std::string, Json> repaired_legacy_tasks(const std::filesystem::path& board) {
    std::map<std::string, Json> tasks;
    auto text = read_task_board(board.parent_path().string());
    if (!text || !*text) return tasks;
    auto value = parse_lenient(**text);
    if (!value || !value->is_object()) return tasks;
    auto list = value->find("tasks");
    if (list == value->end() || !list->is_array()) return tasks;
    for (auto& task : *list) {
        if (!task.is_object()) continue;
        auto id = task.find("id");
        std::string name = id != task.end() && id->is_string() ? id->get<std::string>() : std::string();
        // The first task with an id keeps it. The new id is also written into the task, so that
        // its content and its key in the map agree.
        if (!is_task_id(name) || tasks.contains(name)) {
            name = uuid_v4();
            task["id"] = name;
        }
        tasks.emplace(name, std::move(task));
    }
    return tasks;
}

}  // namespace

// Decides record by record, adding one outcome for each, then writes all changes in one call.
// Answers true when the board was written and false when nothing had to change. The outcomes are
// filled in before the write, so they hold only if the call succeeds.
Result<bool> merge_board(const std::filesystem::path& root, const BoardGroupKey& group,
                         const std::map<std::string, Parked>& records,
                         const std::set<std::string>& unconfirmed_deletions, const std::string& pass_time,
                         std::vector<TaskOutcome>& outcomes) {
    // Held from the read to the write, so that no other holder of this lock can change the board
    // in between and have its edit overwritten.
    std::lock_guard lock(board_write_lock());
    auto paths = task_board_paths(root.string());
    if (!paths) return pass_error(paths);
    auto snapshot = read_board_for_sync(paths->root);
    if (!snapshot) return pass_error(snapshot);
    const bool per_task_layout = folder_exists(paths->tasks);
    std::map<std::string, Json> local =
        per_task_layout ? std::move(snapshot->tasks) : repaired_legacy_tasks(paths->board);
    const auto& broken = snapshot->broken;

    // What the reader will meet afterwards: every task file and every broken one.
    std::size_t file_count = local.size() + broken.size();
    std::map<std::string, std::string> to_write;  // id -> file text
    std::map<std::string, Json> written_tasks;
    std::vector<std::string> to_delete;
    const std::string prefix = group.prefix();

    for (const auto& [task_id, record] : records) {
        auto outcome = [&](TaskOutcomeKind kind) { outcomes.push_back({task_id, std::move(kind)}); };
        // The local file can't be read, so there is nothing to merge with; the record waits
        // instead of replacing it.
        if (broken.contains(task_id)) {
            outcome(TaskKeepParked{});
            continue;
        }
        auto here = local.find(task_id);
        if (record.deleted) {
            if (here == local.end()) {
                outcome(TaskDeleted{false});
                continue;
            }
            const auto local_time = updated_at(here->second);
            const auto stamp = record.stamp ? parse_sync_time(*record.stamp) : std::nullopt;
            // Only a strictly later edit survives: one at 10:05 outlives a deletion at 10:00, one
            // at 10:00 doesn't. If either time is missing or unreadable, the deletion wins.
            if (local_time && stamp && *local_time > *stamp) {
                outcome(TaskDeleted{false});
            } else {
                to_delete.push_back(task_id);
                outcome(TaskDeleted{true});
            }
            continue;
        }
        // Applying the pulled copy would bring back a task whose deletion is still unconfirmed.
        if (unconfirmed_deletions.contains(prefix + task_id) || !record.payload) {
            outcome(TaskIgnored{});
            continue;
        }
        auto parsed = parse_lenient(*record.payload);
        if (!parsed || !parsed->is_object()) {
            outcome(TaskIgnored{});
            continue;
        }
        Json pulled = std::move(*parsed);
        if (auto schema = pulled.find("schemaVersion"); schema != pulled.end()) {
            // Read before the erase, which invalidates the iterator. A version above 1 waits;
            // otherwise the member is left out of the comparison, the file and the hash.
            const bool newer = schema->is_number_unsigned() && schema->get<std::uint64_t>() > 1;
            pulled.erase("schemaVersion");
            if (newer) {
                outcome(TaskKeepParked{});
                continue;
            }
        }
        pulled["id"] = task_id;

        Json result;
        if (here != local.end()) {
            const auto local_time = updated_at(here->second);
            const auto pulled_time = updated_at(pulled);
            // A tie goes to the pulled task, as does a local task without a readable time.
            const bool local_wins = local_time && (!pulled_time || *local_time > *pulled_time);
            result = local_wins ? here->second : pulled;
            // Events are united whichever side wins, so the losing side's history isn't lost. With
            // no list on either side none is added, since an empty one would count as a change.
            if (here->second.contains("events") || pulled.contains("events")) {
                result["events"] = unite_events(here->second, pulled);
            }
        } else {
            result = pulled;
        }
        const bool counted = here == local.end() || !same_task(result, here->second);
        if (counted) {
            // The board must stay readable: no file past the reader's limit, no more files than
            // it reads. Whatever doesn't fit waits.
            auto text = fitted_file_text(result);
            const bool new_file = here == local.end() && !to_write.contains(task_id);
            // Only a task new to this board is held back by the file count; an update to an
            // existing one needs no extra file.
            if (!text || (new_file && file_count >= kTaskFileCountLimit)) {
                outcome(TaskKeepParked{});
                continue;
            }
            if (new_file) ++file_count;
            to_write[task_id] = std::move(*text);
            written_tasks[task_id] = result;
        }
        // The hash is of the pulled task, not of the merged result, so the two differ when the
        // local side won or added events. An unchanged task is reported as applied too, with
        // counted false.
        outcome(TaskApplied{record.stamp.value_or(pass_time), record_hash(compact_json_object_text(pulled)), counted});
    }

    std::erase_if(to_delete, [&](const std::string& id) { return !local.contains(id) || broken.contains(id); });
    if (to_write.empty() && to_delete.empty()) return false;

    // The board as it will be after the write: the highest number is taken from it, and a legacy
    // board is written out from it in full.
    std::map<std::string, Json> board = local;
    for (const auto& [id, task] : written_tasks) board[id] = task;
    for (const auto& id : to_delete) board.erase(id);

    std::int64_t next = local_next_num(paths->board).value_or(1);
    std::int64_t highest = 0;
    for (const auto& [_, task] : board) {
        auto num = task.find("num");
        if (num == task.end() || !num->is_number_integer()) continue;
        if (num->is_number_unsigned()) {
            // Clamped while still unsigned, because a larger value might not fit the signed type.
            highest = std::max(highest, static_cast<std::int64_t>(std::min<std::uint64_t>(num->get<std::uint64_t>(), kMaxTaskNumber)));
        } else if (num->get<std::int64_t>() >= 0) {
            highest = std::max(highest, std::min(num->get<std::int64_t>(), kMaxTaskNumber));
        }
    }
    // Saturates: numbers stay exact in the page.
    next = std::min(std::max(next, highest + 1), kMaxTaskNumber);

    std::vector<TaskFile> files;
    // With task files in place only the changed ones are written. A legacy board has none yet, so
    // all its tasks must be written, and one that can't be fitted stops the merge before anything
    // is written.
    if (per_task_layout) {
        for (auto& [id, text] : to_write) files.emplace_back(id, std::move(text));
    } else {
        for (auto& [id, task] : board) {
            auto text = to_write.contains(id) ? std::optional<std::string>(to_write[id]) : fitted_file_text(task);
            if (!text) return fail("not a task id: " + id);
            files.emplace_back(id, std::move(*text));
        }
    }
    auto written = write_task_board(paths->board, paths->tasks, std::move(files), to_delete, next, false);
    if (!written) return pass_error(written);
    // Raised only after a successful write, so a merge that changed nothing or failed leaves the
    // revision alone.
    raise_board_sync_rev(paths->root);
    return true;
}

}  // namespace caldrow
