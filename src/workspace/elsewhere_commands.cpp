// Shared workspaces removed from this machine only, or deleted on another machine.

#include <algorithm>

#include <nlohmann/json.hpp>

#include "core/command.h"
#include "support/ids.h"
#include "workspace/commands.h"
#include "workspace/record_json.h"
#include "workspace/store.h"

namespace caldrow {
namespace {

Result<Json> workspace_removed_here(WorkspaceStore& store) {
    std::map<std::string, Excluded> excluded;
    {
        // Held only for the copy; sorting and building the answer work on that copy without the
        // lock.
        std::lock_guard lock(store.bookkeeping_lock);
        excluded = store.bookkeeping.excluded;
    }
    std::vector<std::pair<std::string, Excluded>> entries(excluded.begin(), excluded.end());
    // Newest removal first. The map hands its entries over by id and the sort is stable, so equal
    // times stay in id order.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto& a, const auto& b) { return a.second.at > b.second.at; });
    Json list = Json::array();
    for (const auto& [id, entry] : entries) list.push_back(Json{{"id", id}, {"name", entry.name}, {"at", entry.at}});
    return list;
}

Result<Json> workspace_follow_again(WorkspaceStore& store, std::string id) {
    if (auto ok = check_id("workspace", id); !ok) return std::unexpected(ok.error());
    // Nothing is written when the id isn't excluded: the edit refuses, and that refusal is no error.
    bool was_excluded = false;
    auto changed = change_workspaces_and_bookkeeping(store, [&](WorkspaceMap&, Bookkeeping& bookkeeping) -> Result<void> {
        was_excluded = bookkeeping.excluded.erase(id) > 0;
        if (!was_excluded) return fail("not excluded");
        // Set in the same change that lifts the exclusion, so the request to pull again goes with
        // it.
        bookkeeping.repull = true;
        return {};
    });
    // Only a failure after the entry was erased is an error; the refusal above leaves was_excluded
    // false and answers null.
    if (!changed && was_excluded) return std::unexpected(changed.error());
    return Json(nullptr);
}

Result<Json> workspace_forget_deleted(WorkspaceStore& store, std::string id) {
    if (auto ok = check_id("workspace", id); !ok) return std::unexpected(ok.error());
    auto marked = [](const Workspace& w) { return w.deletedElsewhereAt.has_value(); };
    auto found = find_workspace(store, id);
    // A first look that answers false for a missing or unmarked workspace without starting a
    // change.
    if (!found || !marked(*found)) return Json(false);
    // Look again under the lock: a keep or a fresh pull may have cleared the mark meanwhile,
    // and an unmarked workspace must never be forgotten.
    bool removed = false;
    auto changed = change_workspaces(store, [&](WorkspaceMap& records) -> Result<void> {
        auto it = records.find(id);
        if (it == records.end() || !marked(it->second)) return fail("nothing to forget");
        records.erase(it);
        removed = true;
        return {};
    });
    // The change can fail in two ways: refused before the erase, which answers false, or failed
    // after it, which is a real error.
    if (!changed) {
        if (!removed) return Json(false);
        return std::unexpected(changed.error());
    }
    return Json(true);
}

Result<Json> workspace_keep_deleted(WorkspaceStore& store, std::string id) {
    // A malformed id answers null just as an unknown one does, where the other commands here
    // report an error.
    if (!is_valid_id(id)) return Json(nullptr);
    Json view = nullptr;
    auto changed = change_workspaces(store, [&](WorkspaceMap& records) -> Result<void> {
        auto it = records.find(id);
        // An unknown id leaves the view null and the change still succeeds. Once the mark is
        // cleared, workspace_forget_deleted no longer removes this workspace.
        if (it != records.end()) {
            it->second.deletedElsewhereAt.reset();
            view = workspace_view(it->second);
        }
        return {};
    });
    if (!changed) return std::unexpected(changed.error());
    return view;
}

}  // namespace

void register_workspace_elsewhere_commands(Dispatcher& dispatcher) {
    sync_command(dispatcher, "workspace_removed_here", {}, workspace_removed_here);
    sync_command(dispatcher, "workspace_follow_again", {"id"}, workspace_follow_again);
    sync_command(dispatcher, "workspace_forget_deleted", {"id"}, workspace_forget_deleted);
    sync_command(dispatcher, "workspace_keep_deleted", {"id"}, workspace_keep_deleted);
}

}  // namespace caldrow
