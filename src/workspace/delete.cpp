/*
 * Deletes one workspace by id and answers with what could not be cleaned up. The record leaves the
 * store in the same change that notes its removal in the bookkeeping. After that its forwards,
 * chats and terminals are stopped, then its worktrees are removed, and its folder goes last. The
 * copy taken inside the change steers these later steps, because by then the store no longer holds
 * the record.
 */
#include "workspace/delete.h"

#include <algorithm>
#include <system_error>

#include <nlohmann/json.hpp>

#include "core/command.h"
#include "core/data_folder_writes.h"
#include "core/state.h"
#include "core/trusted_clock.h"
#include "git/worktree.h"
#include "support/ids.h"
#include "support/json_or_null.h"
#include "support/timestamp.h"
#include "workspace/commands.h"
#include "workspace/store.h"
#include "workspace/teardown.h"
#include "workspace/trash.h"

namespace caldrow {
namespace fs = std::filesystem;
namespace {

// Drops the oldest record when `unshared` holds more than it may: no updatedAt counts as oldest,
// ties go by id.
void trim_unshared(std::map<std::string, Workspace>& unshared) {
    // Runs after each insert, so one eviction per call is enough: the 101st record pushes one out.
    if (unshared.size() <= kMaxUnshared) return;
    auto oldest = unshared.begin();
    for (auto it = unshared.begin(); it != unshared.end(); ++it) {
        const auto& a = it->second.updatedAt;
        const auto& b = oldest->second.updatedAt;
        if (a < b) oldest = it;  // an absent optional orders before every time; the map walks ids in order
    }
    unshared.erase(oldest);
}

Result<Json> workspace_delete(StateRegistry& state, std::string id, std::optional<bool> discardWorktreeChanges,
                              std::optional<bool> everywhere) {
    // The id is moved into the task, but state is only referenced and has to outlive it. Flags
    // that were not given count as false.
    return offload([&state, id = std::move(id), discard = discardWorktreeChanges.value_or(false),
                    everywhere = everywhere.value_or(false)]() -> Result<Json> {
        auto outcome = delete_workspace(state, id, discard, everywhere);
        if (!outcome) return std::unexpected(outcome.error());
        return delete_outcome_json(*outcome);
    });
}

}  // namespace

Json delete_outcome_json(const DeleteOutcome& outcome) {
    Json json = Json::object();
    json["worktreeKept"] = json_or_null(outcome.worktreeKept);
    json["worktreeError"] = json_or_null(outcome.worktreeError);
    // The two keys above are present in either case; this one appears only when a session worktree
    // was kept.
    if (!outcome.sessionWorktreesKept.empty()) json["sessionWorktreesKept"] = outcome.sessionWorktreesKept;
    json["trashed"] = outcome.trashed;
    return json;
}

Result<DeleteOutcome> delete_workspace(StateRegistry& state, const std::string& id, bool discard, bool everywhere) {
    // Comes first because the id later becomes part of a folder path that is removed recursively.
    if (auto ok = check_id("workspace", id); !ok) return std::unexpected(ok.error());
    auto& store = state.get<WorkspaceStore>();

    std::optional<Workspace> removed;
    const auto now = now_millis();
    auto changed = change_workspaces_and_bookkeeping(store, [&](WorkspaceMap& records, Bookkeeping& bookkeeping) -> Result<void> {
        auto it = records.find(id);
        if (it == records.end()) return fail("not in the store");
        removed = it->second;
        records.erase(it);
        // The deletion travels stamped after the copy it deletes.
        const auto stamp = stamp_after(removed->updatedAt, now);
        // A shared record deleted everywhere leaves a stamped deletion, and one removed only here
        // leaves an exclusion with its name. An unshared one leaves a copy without its variables
        // and local folder, while the trash entry further down is made from the full record.
        if (removed->syncShared && everywhere) {
            bookkeeping.deleted[id] = stamp;
        } else if (removed->syncShared) {
            bookkeeping.excluded[id] = Excluded{removed->name, now};
        } else {
            Workspace copy = *removed;
            copy.updatedAt = stamp;
            copy.envVars.clear();
            copy.localCwd.reset();
            bookkeeping.unshared[id] = std::move(copy);
            trim_unshared(bookkeeping.unshared);
        }
        return {};
    });
    // With removed set, the failure came after the record was found, so it is reported before
    // anything is stopped or deleted. Without it, the only refusal was the unknown id.
    if (!changed && removed) return std::unexpected(changed.error());
    // An id the store doesn't know still has whatever runs under it stopped and its folder removed.

    stop_forwards(state, id);
    // Stopping comes before removing, so that chats and terminals don't go on in folders that are
    // being taken away.
    stop_workspace_chats(state, id);
    close_workspace_terminals(state, id);

    DeleteOutcome outcome;
    if (removed && removed->worktree) {
        // A worktree that can't be removed doesn't end the deletion; its path and the reason go
        // into the outcome.
        if (auto gone = remove_git_worktree(*removed->worktree, discard); !gone) {
            outcome.worktreeKept = removed->worktree->path;
            outcome.worktreeError = gone.error().message;
        }
    }

    outcome.sessionWorktreesKept = remove_session_worktrees(state, id, discard);

    // Not while the data folder is away from its path: the path may name another's folder.
    const bool folder_ours = data_folder_writable(workspace_dir(id)).has_value();
    // Without a record, or when deleted everywhere, there is no trash entry and the folder is
    // removed outright.
    const bool keep_in_trash = removed && !(removed->syncShared && everywhere);
    if (keep_in_trash && folder_ours) {
        const ClockNow clock = clock_now();
        expire_trash(trash_dir(), clock.trusted);
        outcome.trashed = make_trash_entry(*removed, std::max<std::int64_t>(0, clock.stamp), removed->syncShared);
    }
    // Also reached when making the trash entry did not succeed. The error code overload reports a
    // failed removal without throwing.
    if (!outcome.trashed && folder_ours) {
        std::error_code ec;
        fs::remove_all(workspace_dir(id), ec);
    }
    return outcome;
}

void register_workspace_delete_commands(Dispatcher& dispatcher) {
    async_command(dispatcher, "workspace_delete", {"id", "discardWorktreeChanges", "everywhere"}, workspace_delete);
}

}  // namespace caldrow
