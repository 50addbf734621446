// Restoring a workspace from the trash.

#include <system_error>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "git/worktree.h"
#include "core/atomic_write.h"
#include "core/command.h"
#include "core/data_dir.h"
#include "core/data_folder_writes.h"
#include "support/ids.h"
#include "support/path_checks.h"
#include "support/text.h"
#include "support/timestamp.h"
#include "workspace/commands.h"
#include "workspace/record_json.h"
#include "workspace/store.h"
#include "workspace/trash.h"

namespace caldrow {
namespace fs = std::filesystem;
namespace {

// Points the restored record at the worktree made again in another folder, so that it never
// names a folder that isn't there. Undoes the new worktree when that can't be saved.
Result<void> adopt_new_worktree(WorkspaceStore& store, Workspace& record, const WorktreeInfo& made) {
    // Needs record.worktree to be set. The old path is copied first because it decides below which
    // folders have to follow the move.
    const std::string old_path = record.worktree->path;
    Workspace updated;
    auto changed = change_workspaces(store, [&](WorkspaceMap& records) -> Result<void> {
        // Looked up afresh, because the store isn't locked between the save in restore_workspace
        // and this one, and another change may have removed the record.
        auto it = records.find(record.id);
        if (it == records.end()) return fail("It was deleted again meanwhile.");
        Workspace& w = it->second;
        w.worktree = made;
        // Only a folder equal to the old worktree path is moved along; an unset one or any other
        // path stays as it is.
        if (w.cwd == old_path) w.cwd = made.path;
        if (w.localCwd == old_path) w.localCwd = made.path;
        // The caller's record is replaced from this copy only once the save has succeeded, so on
        // failure it still shows what the store holds.
        updated = w;
        return {};
    });
    if (!changed) {
        (void)remove_git_worktree(made, true);
        return changed;
    }
    record = std::move(updated);
    return {};
}

Result<Json> restore_workspace(WorkspaceStore& store, const std::string& id) {
    // Has to come before the paths are built from the id: workspace_dir aborts the program on an
    // invalid one.
    if (auto ok = check_id("workspace", id); !ok) return std::unexpected(ok.error());
    const fs::path entry_dir = trash_entry_dir(id);
    if (auto writable = data_folder_writable(entry_dir); !writable) return std::unexpected(writable.error());
    auto entry = read_trash_entry(entry_dir);
    if (!entry) return fail("It isn't in Recently deleted any more.");

    const fs::path data = entry_dir / "data";
    const fs::path folder = workspace_dir(id);
    bool moved_folder = false;
    // An entry may have no data folder; then nothing is moved and only the record comes back.
    if (exists_following_links(data)) {
        if (exists_following_links(folder)) return fail("Its folder is back already.");
        if (auto made = create_data_folders(app_data_dir() / "workspaces"); !made) return std::unexpected(made.error());
        std::error_code ec;
        fs::rename(data, folder, ec);
        if (ec) return fail_os(ec.value());
        // Set only after the rename has succeeded, as roll_back relies on it to know whether there
        // is something to return.
        moved_folder = true;
    }
    // Only a folder this restore moved goes back: a folder that was there already belongs to
    // someone else and must stay where it is.
    auto roll_back = [&] {
        if (!moved_folder || exists_following_links(data)) return;
        std::error_code ec;
        fs::rename(folder, data, ec);
    };

    Workspace record = std::move(entry->workspace);
    // This id comes from the trash entry itself and not from the argument, so it gets its own
    // check. From here on every failure before the save has to call roll_back.
    if (auto ok = check_id("workspace", record.id); !ok) {
        roll_back();
        return std::unexpected(ok.error());
    }
    auto changed = change_workspaces_and_bookkeeping(store, [&](WorkspaceMap& records, Bookkeeping& bookkeeping) -> Result<void> {
        if (records.contains(record.id)) return fail(fmt::format("{} is here already.", debug_quote(record.name)));
        // A workspace removed from this machine only is taken off the exclusion list, and repull
        // asks for the whole change feed again. Its updatedAt stays as it was; only the other case
        // gets a new stamp.
        if (entry->removedHere) {
            bookkeeping.excluded.erase(record.id);
            bookkeeping.repull = true;
        } else {
            record.updatedAt = stamp_after(record.updatedAt);
        }
        // Copied, not moved, since the record is still needed below for the worktree and the
        // answer.
        records.insert_or_assign(record.id, record);
        return {};
    });
    if (!changed) {
        roll_back();
        return std::unexpected(changed.error());
    }
    {
        std::error_code ec;
        // Deleted only now that the record is saved; earlier, a failed save would have nothing to
        // go back to. An error here is ignored and the restore still counts as done.
        fs::remove_all(entry_dir, ec);
    }

    // The workspace is back at this point, so worktree trouble no longer fails the command. It is
    // reported as worktreeError, which is null when all went well.
    Json worktree_error = nullptr;
    if (record.worktree && !exists_following_links(record.worktree->path)) {
        auto made = add_workspace_worktree(record.worktree->repo, record.worktree->branch);
        if (!made) {
            worktree_error = made.error().message;
        } else if (made->info.path != record.worktree->path) {
            if (auto adopted = adopt_new_worktree(store, record, made->info); !adopted) {
                worktree_error = adopted.error().message;
            }
        }
    }
    Json outcome = Json::object();
    outcome["workspace"] = workspace_view(record);
    outcome["worktreeError"] = worktree_error;
    return outcome;
}

Result<Json> workspace_restore(WorkspaceStore& store, std::string id) {
    // The id is moved into the task, but the store is held by reference and has to outlive it.
    return offload([&store, id = std::move(id)]() -> Result<Json> { return restore_workspace(store, id); });
}

}  // namespace

void register_workspace_restore_command(Dispatcher& dispatcher) {
    async_command(dispatcher, "workspace_restore", {"id"}, workspace_restore);
}

}  // namespace caldrow
