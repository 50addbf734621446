#pragma once
// The managed store of workspaces: the image of "workspaces.json" in memory.
//
// Two locks: lock A (`records_lock`) over the records, lock B (`bookkeeping_lock`) over the sync
// bookkeeping. Whoever needs both takes A first; nothing takes A while holding B.
//
// Rule of change: build the records (and bookkeeping) the store is to hold from copies, write
// the whole file while holding lock A, and install the copies only when the write succeeded —
// a failed write leaves memory and file as they were. `change_workspaces` and
// `change_workspaces_and_bookkeeping` are that rule; every change goes through one of them.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/record_file.h"
#include "support/result.h"
#include "workspace/record.h"

namespace caldrow {

using WorkspaceMap = std::map<std::string, Workspace>;

class WorkspaceStore {
public:
    // An empty store saving to `file` (by default "workspaces.json" in the data folder).
    WorkspaceStore();
    explicit WorkspaceStore(std::filesystem::path file) : path(std::move(file)) {}

    const std::filesystem::path path;
    // Set once by the load, before any command runs; read without a lock afterwards.
    std::optional<LoadIssue> load_issue;
    bool refuse_writes = false;  // the unusable file is still in place: never overwrite it

    mutable std::mutex records_lock;  // lock A
    WorkspaceMap records;     // guarded by lock A

    mutable std::mutex bookkeeping_lock;  // lock B
    Bookkeeping bookkeeping;      // guarded by lock B
};

// Loads "workspaces.json" from the data folder (or `file`) as every record file loads
// (core/record_file.h), with the load issue kept and one line on standard error. Never fails.
std::unique_ptr<WorkspaceStore> load_workspace_store();
std::unique_ptr<WorkspaceStore> load_workspace_store(const std::filesystem::path& file);

// A copy of the workspace with that id, taken under lock A; nothing for an unknown or bad id.
std::optional<Workspace> find_workspace(const WorkspaceStore& store, std::string_view id);

// Copies of every workspace sorted by position, then created_at, then id (bytes).
std::vector<Workspace> list_workspaces_sorted(const WorkspaceStore& store);
void sort_for_list(std::vector<Workspace>& workspaces);

// Copies of every record of `map`, in the map's order, then sorted into file order
// (created_at ascending, stable).
std::vector<Workspace> collect_workspace_records(const WorkspaceMap& map);
std::vector<Workspace> file_order(const WorkspaceMap& map);

// Writes "workspaces.json"; refused while the store may not overwrite its file. Failures say
// "The workspace wasn't saved: …" (not_saved_sentence).
Result<void> write_workspace_store_file(const WorkspaceStore& store, const std::vector<Workspace>& records,
                                        const Bookkeeping& bookkeeping);
// Writes the records with a copy of the bookkeeping (takes lock B; call with lock A held).
Result<void> save_workspace_store(WorkspaceStore& store, const std::vector<Workspace>& records);

// The rule of change over the records: `edit` works on a copy under lock A; the copy is saved and
// installed only when `edit` succeeded and the file was written.
using RecordsEdit = std::function<Result<void>(WorkspaceMap&)>;
Result<void> change_workspaces(WorkspaceStore& store, const RecordsEdit& edit);

// The same rule over records and bookkeeping together (locks A then B, both held).
using StoreEdit = std::function<Result<void>(WorkspaceMap&, Bookkeeping&)>;
Result<void> change_workspaces_and_bookkeeping(WorkspaceStore& store, const StoreEdit& edit);

// The workspace's private home folder: <data folder>/workspaces/<id>/home. Creates nothing.
// An id that breaks the id rule is a programming error that stops the program.
std::filesystem::path workspace_home_dir(std::string_view id);
// The workspace's folder, <data folder>/workspaces/<id> (same precondition).
std::filesystem::path workspace_dir(std::string_view id);

// Sets the permission bits of whatever is at `path` (links followed) to 0700; creates nothing,
// reports nothing.
void ensure_private_dir(const std::filesystem::path& path);

// The sub-folders of `folder` (links followed), as full paths in listing order.
std::vector<std::filesystem::path> list_subfolders(const std::filesystem::path& folder);

}  // namespace caldrow
