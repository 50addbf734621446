/*
 * Holds the workspaces in memory and keeps their file in step. Loading fills the store from the
 * file, or from the records that could be saved out of a damaged one. A change edits a copy,
 * writes the file from it and replaces the memory only after the write succeeded, so a refused
 * edit or failed write leaves the store as it was. Code that needs both locks takes records_lock
 * before bookkeeping_lock; the opposite order could deadlock. Lookups and lists return copies,
 * which stay valid after the lock is released.
 */
#include "workspace/store.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <sys/stat.h>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "core/data_dir.h"
#include "core/record_file.h"
#include "support/ids.h"
#include "support/text.h"
#include "workspace/record_json.h"

namespace caldrow {
namespace fs = std::filesystem;
namespace {

// The issue spelled out the way the start-up line shows it.
std::string describe_issue(const LoadIssue& issue) {
    // Doubled braces print as single ones, and a missing backup prints as None.
    return fmt::format("LoadIssue {{ path: {}, backup: {}, error: {}, recovered: {} }}", debug_quote(issue.path),
                       issue.backup ? fmt::format("Some({})", debug_quote(*issue.backup)) : std::string("None"),
                       debug_quote(issue.error), issue.recovered);
}

// The records of a damaged file that still read one by one.
std::vector<Workspace> salvage(const Json& salvaged) {
    std::vector<Workspace> kept;
    // A file of another shape gives an empty list, not an error.
    if (!salvaged.is_object()) return kept;
    auto list = salvaged.find("workspaces");
    if (list == salvaged.end() || !list->is_array()) return kept;
    for (const auto& item : *list) {
        auto record = read_workspace_record(item);
        // Each record stands or falls alone, so one broken entry doesn't cost the others.
        if (record && is_valid_id(record->id)) kept.push_back(std::move(*record));
    }
    return kept;
}

void insert_valid(WorkspaceMap& map, std::vector<Workspace>& records) {
    for (auto& record : records) {
        // Records with an invalid id are left out of memory, and so are missing from the file
        // after the next save.
        if (!is_valid_id(record.id)) continue;
        // Copied first because the record, its id included, is moved from in the next statement.
        const std::string id = record.id;
        map.insert_or_assign(id, std::move(record));  // of two equal ids the later wins
    }
}

}  // namespace

WorkspaceStore::WorkspaceStore() : path(app_data_dir() / "workspaces.json") {}

std::unique_ptr<WorkspaceStore> load_workspace_store() { return load_workspace_store(app_data_dir() / "workspaces.json"); }

std::unique_ptr<WorkspaceStore> load_workspace_store(const fs::path& file) {
    auto store = std::make_unique<WorkspaceStore>(file);
    RecordFileReader reader{
        .read = [&](std::string_view text) -> Result<void> {
            auto read = read_store_file(text);
            // Returns before the store is touched, so a text that fails to read leaves nothing
            // behind for salvage to mix with.
            if (!read) return pass_error(read);
            insert_valid(store->records, read->workspaces);
            store->bookkeeping = std::move(read->bookkeeping);
            return {};
        },
        .salvage = [&](const Json& salvaged) -> std::uint64_t {
            auto kept = salvage(salvaged);
            // Only records are brought back this way; the bookkeeping keeps its initial values.
            insert_valid(store->records, kept);
            return kept.size();
        },
    };
    auto loaded = load_record_file(file, reader);
    if (!loaded.issue) return store;
    // From then on write_workspace_store_file hands this flag to write_record_file with each save.
    store->refuse_writes = loaded.in_place;
    std::fprintf(stderr, "caldrow: couldn't read %s: %s\n", loaded.issue->path.c_str(),
                 describe_issue(*loaded.issue).c_str());
    // Moved last, as the message above still reads the issue.
    store->load_issue = std::move(loaded.issue);
    return store;
}

std::optional<Workspace> find_workspace(const WorkspaceStore& store, std::string_view id) {
    if (!is_valid_id(id)) return std::nullopt;
    std::lock_guard lock(store.records_lock);
    auto it = store.records.find(std::string(id));
    if (it == store.records.end()) return std::nullopt;
    return it->second;
}

void sort_for_list(std::vector<Workspace>& workspaces) {
    std::sort(workspaces.begin(), workspaces.end(), [](const Workspace& a, const Workspace& b) {
        if (a.position != b.position) return a.position < b.position;
        if (a.created_at != b.created_at) return a.created_at < b.created_at;
        // The id settles the remaining ties, so the order doesn't depend on how the records came
        // in, though std::sort isn't stable.
        return a.id < b.id;  // char_traits compares as unsigned bytes
    });
}

std::vector<Workspace> list_workspaces_sorted(const WorkspaceStore& store) {
    std::vector<Workspace> out;
    {
        std::lock_guard lock(store.records_lock);
        out.reserve(store.records.size());
        for (const auto& [id, record] : store.records) out.push_back(record);
    }
    // Sorts the copy after the lock is released, so that other threads wait only for the copying.
    sort_for_list(out);
    return out;
}

std::vector<Workspace> collect_workspace_records(const WorkspaceMap& map) {
    std::vector<Workspace> out;
    out.reserve(map.size());
    for (const auto& [id, record] : map) out.push_back(record);
    return out;
}

std::vector<Workspace> file_order(const WorkspaceMap& map) {
    auto records = collect_workspace_records(map);
    // Stable, so records with the same created_at stay in the map's order and the file doesn't
    // reshuffle between saves.
    std::stable_sort(records.begin(), records.end(),
                     [](const Workspace& a, const Workspace& b) { return a.created_at < b.created_at; });
    return records;
}

Result<void> write_workspace_store_file(const WorkspaceStore& store, const std::vector<Workspace>& records,
                                        const Bookkeeping& bookkeeping) {
    return write_record_file(store.path, "The workspace wasn't saved", store.refuse_writes,
                             store_file_text(records, bookkeeping));
}

Result<void> save_workspace_store(WorkspaceStore& store, const std::vector<Workspace>& records) {
    Bookkeeping bookkeeping;
    {
        // Held only for the copy, not during the write. change_workspaces calls this with
        // records_lock held, which keeps change_workspaces_and_bookkeeping from running in
        // between.
        std::lock_guard lock(store.bookkeeping_lock);
        bookkeeping = store.bookkeeping;
    }
    return write_workspace_store_file(store, records, bookkeeping);
}

Result<void> change_workspaces(WorkspaceStore& store, const RecordsEdit& edit) {
    std::lock_guard lock(store.records_lock);
    WorkspaceMap copy = store.records;
    // The edit runs under records_lock, so lookups on other threads wait until it and the write
    // are done. Its error is returned before anything is written.
    if (auto edited = edit(copy); !edited) return edited;
    if (auto saved = save_workspace_store(store, file_order(copy)); !saved) return saved;
    store.records = std::move(copy);
    return {};
}

Result<void> change_workspaces_and_bookkeeping(WorkspaceStore& store, const StoreEdit& edit) {
    // Both locks stay held through the write, so records and bookkeeping reach the file and the
    // memory as one change.
    std::lock_guard lock_a(store.records_lock);
    std::lock_guard lock_b(store.bookkeeping_lock);
    WorkspaceMap records = store.records;
    Bookkeeping bookkeeping = store.bookkeeping;
    if (auto edited = edit(records, bookkeeping); !edited) return edited;
    if (auto written = write_workspace_store_file(store, file_order(records), bookkeeping); !written) return written;
    store.records = std::move(records);
    store.bookkeeping = std::move(bookkeeping);
    return {};
}

fs::path workspace_dir(std::string_view id) {
    // An invalid id ends the program, since it would otherwise become part of a path. Callers
    // check ids from outside first, as restore_workspace does.
    if (!is_valid_id(id)) {
        std::fprintf(stderr, "caldrow: workspace: refusing to compute home_dir for invalid workspace id: %s\n",
                     debug_quote(id).c_str());
        std::abort();
    }
    return app_data_dir() / "workspaces" / std::string(id);
}

fs::path workspace_home_dir(std::string_view id) { return workspace_dir(id) / "home"; }

void ensure_private_dir(const fs::path& path) {
    struct stat info {};
    // A missing folder is no error and isn't created; an existing one is opened to its owner only.
    if (::stat(path.c_str(), &info) != 0) return;
    (void)::chmod(path.c_str(), 0700);
}

std::vector<fs::path> list_subfolders(const fs::path& folder) {
    std::vector<fs::path> out;
    std::error_code ec;
    fs::directory_iterator it(folder, ec), end;
    if (ec) return out;
    for (; it != end; it.increment(ec)) {
        if (ec) break;
        std::error_code entry_ec;
        // A separate error code, so that an entry that can't be examined is skipped without ending
        // the loop. Links to folders count as folders, and the order is whatever the file system
        // gives.
        if (fs::is_directory(it->path(), entry_ec)) out.push_back(it->path());
    }
    return out;
}

}  // namespace caldrow
