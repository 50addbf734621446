#pragma once
// Small rules on task records: ids, the file text of a task, event order and size fitting.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/json.h"
#include "support/result.h"

namespace caldrow {

// 1 to 64 ASCII letters, digits, "_" or "-".
bool is_task_id(std::string_view id);
std::optional<std::string> first_bad_task_id(const std::vector<std::string>& ids);

// `value` with the members of every object in byte order of their keys.
Json sorted_json(const Json& value);
std::string compact_json_object_text(const Json& object);

// (task id, pretty text with sorted keys and one line break), or "not a task id: …".
Result<std::pair<std::string, std::string>> task_file_text(const Json& task);
Result<std::vector<std::pair<std::string, std::string>>> task_files_from_list(const Json& tasks);

// The time of an event's "at" in microseconds, when it has a readable one.
std::optional<std::int64_t> event_time(const Json& event);
bool event_at_less(const Json& a, const Json& b);
void sort_events_by_at(std::vector<Json>& events);

// The compact text of `task` once it fits in `limit` bytes, dropping its oldest events.
std::optional<std::string> fit_task_record(Json task, std::size_t limit);

}  // namespace caldrow
