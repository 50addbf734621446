/*
 * Turns task records, held as JSON, into the text that is stored or sent, and puts their events in
 * time order. Each text passes through sorted_json first, so two records with equal content give
 * identical bytes whatever order their keys came in. The id check guards task_file_text, so a
 * record without a usable id yields an error instead of text. Nothing here keeps state between
 * calls.
 */
#include "tasks/task_json.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "support/pretty_json.h"
#include "support/timestamp.h"

namespace caldrow {

bool is_task_id(std::string_view id) {
    if (id.empty() || id.size() > 64) return false;
    return std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    });
}

std::optional<std::string> first_bad_task_id(const std::vector<std::string>& ids) {
    for (const auto& id : ids) {
        if (!is_task_id(id)) return id;
    }
    return std::nullopt;
}

// Recurses into objects and arrays; array items keep their order, since position carries meaning
// there.
Json sorted_json(const Json& value) {
    if (value.is_object()) {
        std::vector<const std::string*> keys;
        for (const auto& [key, _] : value.items()) keys.push_back(&key);
        std::sort(keys.begin(), keys.end(), [](const auto* a, const auto* b) { return *a < *b; });
        Json out = Json::object();
        for (const auto* key : keys) out[*key] = sorted_json(value.at(*key));
        return out;
    }
    if (value.is_array()) {
        Json out = Json::array();
        for (const auto& item : value) out.push_back(sorted_json(item));
        return out;
    }
    return value;
}

std::string compact_json_object_text(const Json& object) { return write_compact(sorted_json(object)); }

Result<std::pair<std::string, std::string>> task_file_text(const Json& task) {
    std::string id;
    if (task.is_object()) {
        auto it = task.find("id");
        if (it != task.end() && it->is_string()) id = it->get<std::string>();
    }
    if (!is_task_id(id)) return fail("not a task id: " + id);
    return std::pair{id, write_pretty(sorted_json(task)) + "\n"};
}

// The first record with a bad id fails the whole list, so a caller never gets a partial set.
Result<std::vector<std::pair<std::string, std::string>>> task_files_from_list(const Json& tasks) {
    std::vector<std::pair<std::string, std::string>> files;
    for (const auto& task : tasks) {
        auto file = task_file_text(task);
        if (!file) return pass_error(file);
        files.push_back(std::move(*file));
    }
    return files;
}

std::optional<std::int64_t> event_time(const Json& event) {
    if (!event.is_object()) return std::nullopt;
    auto it = event.find("at");
    if (it == event.end() || !it->is_string()) return std::nullopt;
    return parse_sync_time(it->get_ref<const std::string&>());
}

// Events without a readable time go before all timed ones and count as equal to each other, which
// keeps this a valid ordering for the sort.
bool event_at_less(const Json& a, const Json& b) {
    const auto ta = event_time(a);
    const auto tb = event_time(b);
    if (!tb) return false;
    return !ta || *ta < *tb;
}

void sort_events_by_at(std::vector<Json>& events) { std::stable_sort(events.begin(), events.end(), event_at_less); }

std::optional<std::string> fit_task_record(Json task, std::size_t limit) {
    for (;;) {
        std::string text = compact_json_object_text(task);
        if (text.size() <= limit) return text;
        auto it = task.is_object() ? task.find("events") : task.end();
        if (it == task.end() || !it->is_array() || it->empty()) return std::nullopt;
        // Erases from the front, so events must already run from oldest to newest. Long lists
        // shrink by a quarter a round, short ones by one event: 40 events go to 30, then 23. With
        // no events left to drop, the answer is none.
        const std::size_t n = it->size();
        const std::size_t drop = n > 7 ? n / 4 : 1;
        it->erase(it->begin(), it->begin() + static_cast<std::ptrdiff_t>(drop));
    }
}

}  // namespace caldrow
