/*
 * Keeps the snippet library in memory and moves it to and from its JSON file. Loading tries the
 * strict parser first; a salvage reader can pick out the records that still read, and the store is
 * built from the result. The map by id is guarded by mutex_, and changes hand back a sorted copy
 * made under the same lock. Saving takes such a list from its caller instead of reading the map,
 * and first gets a damaged file out of the way, under a mutex of its own.
 */
#include "snippets/store.h"

#include <algorithm>
#include <cstdio>
#include <system_error>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "core/data_file.h"
#include "core/record_file.h"
#include "support/json_or_null.h"
#include "support/json_read.h"
#include "support/pretty_json.h"
#include "support/strict_json.h"
#include "support/text.h"

namespace caldrow {
std::optional<std::string> Snippet::read(const Json& record, Snippet& s) {
    // The answer is the reason for a refusal; an empty one means s has been filled.
    return FieldReader(record, "struct Snippet")
        .required("id", s.id)
        .required("name", s.name)
        .required("command", s.command)
        .optional("description", s.description)
        .optional("tags", s.tags)
        .optional("folder", s.folder)
        .optional("favorite", s.favorite)
        .required("createdAt", s.createdAt)
        .reason();
}

Json snippet_to_json(const Snippet& s) {
    Json out = Json::object();
    out["id"] = s.id;
    out["name"] = s.name;
    out["command"] = s.command;
    out["description"] = json_or_null(s.description);
    out["tags"] = s.tags;
    out["folder"] = json_or_null(s.folder);
    out["favorite"] = s.favorite;
    out["createdAt"] = s.createdAt;
    return out;
}

Result<std::vector<Snippet>> parse_snippets_file(std::string_view text) {
    // Reading stops at the first failure, so the caller gets the full list or an error, never a
    // part of it.
    auto parsed = parse_strict(text);
    if (!parsed) return std::unexpected(parsed.error());
    std::vector<Snippet> records;
    if (auto reason = FieldReader(*parsed, "struct SnippetsFile").required("snippets", records).reason()) {
        return fail(*reason);
    }
    return records;
}

std::string snippets_file_text(const std::vector<Snippet>& records) {
    Json list = Json::array();
    for (const auto& s : records) list.push_back(snippet_to_json(s));
    Json file = Json::object();
    file["snippets"] = std::move(list);
    return write_pretty(file);
}

Result<void> check_snippet_size(const Snippet& snippet) {
    // Measured in compact form, so the indentation of the saved file doesn't count. The limit
    // itself still fits: 1048576 bytes pass, 1048577 are refused.
    const std::size_t size = write_compact(snippet_to_json(snippet)).size();
    if (size <= kSnippetLimit) return {};
    return fail(fmt::format("A snippet can be at most {}; this one is {} — shorten its command or description",
                            byte_size_text(kSnippetLimit), size_over_text(size, kSnippetLimit)));
}

void sort_by_created(std::vector<Snippet>& records) {
    // Records with the same createdAt keep the order they came in; from copy_locked that is id
    // order, so repeated saves don't shuffle them.
    std::stable_sort(records.begin(), records.end(),
                     [](const Snippet& a, const Snippet& b) { return a.createdAt < b.createdAt; });
}

// ---- SnippetStore

SnippetStore::SnippetStore(std::filesystem::path path, std::vector<Snippet> loaded, bool damaged)
    : path_(std::move(path)), damaged_(damaged) {
    // Later records of the same id replace earlier ones.
    for (auto& s : loaded) by_id_[s.id] = std::move(s);
}

// Only a file left in place that isn't odd counts as damaged. An odd one sets refuse_writes_
// instead, so a save doesn't try to move it.
SnippetStore::SnippetStore(std::filesystem::path path, std::vector<Snippet> loaded, RecordFileLoad load)
    : SnippetStore(std::move(path), std::move(loaded), load.in_place && !load.odd) {
    load_issue_ = std::move(load.issue);
    refuse_writes_ = load.odd;
}

std::vector<Snippet> SnippetStore::copy_locked() const {
    std::vector<Snippet> out;
    out.reserve(by_id_.size());
    for (const auto& [id, s] : by_id_) out.push_back(s);
    return out;
}

std::vector<Snippet> SnippetStore::sorted_locked() const {
    auto all = copy_locked();
    sort_by_created(all);
    return all;
}

std::vector<Snippet> SnippetStore::copy_all() const {
    std::lock_guard lock(mutex_);
    return copy_locked();
}

void SnippetStore::put(Snippet snippet) {
    std::lock_guard lock(mutex_);
    // The id is copied first because the record it belongs to is moved into the map in the next
    // statement.
    std::string id = snippet.id;
    by_id_[std::move(id)] = std::move(snippet);
}

Result<std::pair<Snippet, std::vector<Snippet>>> SnippetStore::modify(
    const std::string& id, const std::function<Result<void>(Snippet&)>& change) {
    // The lock is held while change runs, so change must not call back into this store: the mutex
    // isn't recursive. It must also leave the id alone, since the map key isn't updated.
    std::lock_guard lock(mutex_);
    auto it = by_id_.find(id);
    if (it == by_id_.end()) return fail("unknown snippet: " + id);
    // Working on a copy keeps a half-made change out of the map when change fails.
    Snippet changed = it->second;
    if (auto done = change(changed); !done) return std::unexpected(done.error());
    it->second = changed;
    return std::pair{std::move(changed), sorted_locked()};
}

std::vector<Snippet> SnippetStore::erase(const std::string& id) {
    std::lock_guard lock(mutex_);
    by_id_.erase(id);
    return sorted_locked();
}

Result<void> SnippetStore::clear_damaged_file() {
    // Held during the move, so two saves at once can't both move the file. When the move fails
    // damaged_ stays set, and the next save tries again.
    std::lock_guard lock(damaged_mutex_);
    if (!damaged_) return {};
    if (auto moved = move_damaged_file_aside(path_); !moved) return moved;
    damaged_ = false;
    return {};
}

// ---- Loading and saving

std::unique_ptr<SnippetStore> load_snippet_store(const std::filesystem::path& path) {
    std::vector<Snippet> records;
    RecordFileReader reader{
        .read = [&](std::string_view text) -> Result<void> {
            auto read = parse_snippets_file(text);
            if (!read) return pass_error(read);
            // Filled only after a complete parse, so a failed read leaves nothing behind for
            // salvage to add to.
            records = std::move(*read);
            return {};
        },
        .salvage = [&](const Json& salvaged) -> std::uint64_t {
            const Json* list = salvaged.is_object() && salvaged.contains("snippets") ? &salvaged["snippets"] : nullptr;
            if (!list || !list->is_array()) return 0;
            for (const auto& item : *list) {
                Snippet s;
                // An empty answer from read means success; an item with a bad field is skipped and
                // the rest are still tried.
                if (!Snippet::read(item, s)) records.push_back(std::move(s));
            }
            return records.size();
        },
    };
    auto loaded = load_record_file(path, reader);
    if (loaded.issue) std::fprintf(stderr, "caldrow: %s\n", load_issue_text(*loaded.issue).c_str());
    return std::make_unique<SnippetStore>(path, std::move(records), std::move(loaded));
}

namespace {
constexpr std::string_view kNotSaved = "The snippet wasn't saved";
}  // namespace

Result<void> save_snippet_store(SnippetStore& store, const std::vector<Snippet>& records) {
    if (!store.refuses_writes()) {
        if (auto cleared = store.clear_damaged_file(); !cleared) {
            return fail(not_saved_sentence(kNotSaved, store.path(), cleared.error()));
        }
    }
    // The refusal flag goes along to the writer, so a store that refuses writes reaches this call
    // without the step above.
    return write_record_file(store.path(), kNotSaved, store.refuses_writes(), snippets_file_text(records));
}

}  // namespace caldrow
