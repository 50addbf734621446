// The list and the small edits of the workspace menu and settings, all synchronous.

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "core/command.h"
#include "support/ids.h"
#include "support/text.h"
#include "support/timestamp.h"
#include "workspace/commands.h"
#include "workspace/name_check.h"
#include "workspace/patch.h"
#include "workspace/record_json.h"
#include "workspace/store.h"

namespace caldrow {
namespace {

Result<void> unknown_workspace(const std::string& id) { return fail(fmt::format("unknown workspace: {}", id)); }

// Applies `edit` to the workspace `id` by the rule of change and answers its view.
Result<Json> edit_workspace(WorkspaceStore& store, const std::string& id,
                            const std::function<Result<void>(Workspace&)>& edit) {
    // Filled inside the change from the record just edited, and answered only if the whole change
    // went through. An unknown id or a refused edit ends the change with its own error.
    Json view;
    auto changed = change_workspaces(store, [&](WorkspaceMap& records) -> Result<void> {
        auto it = records.find(id);
        if (it == records.end()) return unknown_workspace(id);
        if (auto edited = edit(it->second); !edited) return edited;
        view = workspace_view(it->second);
        return {};
    });
    if (!changed) return std::unexpected(changed.error());
    return view;
}

Result<Json> workspace_list(WorkspaceStore& store) { return workspace_views(list_workspaces_sorted(store)); }

Result<Json> workspace_load_issue(WorkspaceStore& store) { return load_issue_json(store.load_issue); }

Result<Json> workspace_rename(WorkspaceStore& store, std::string id, std::string name) {
    if (auto ok = check_id("workspace", id); !ok) return std::unexpected(ok.error());
    // The name is checked before the store is touched, and the checked result is what gets stored,
    // not the argument.
    auto checked = workspace_new_name(name);
    if (!checked) return std::unexpected(checked.error());
    return edit_workspace(store, id, [&](Workspace& w) -> Result<void> {
        w.name = *checked;
        w.updatedAt = stamp_after(w.updatedAt);
        return {};
    });
}

Result<Json> workspace_reorder(WorkspaceStore& store, std::vector<std::string> ids) {
    // All ids are checked before the change starts, so one malformed id leaves every position as
    // it was.
    for (const auto& id : ids) {
        if (auto ok = check_id("workspace", id); !ok) return std::unexpected(ok.error());
    }
    std::vector<Workspace> after;
    auto changed = change_workspaces(store, [&](WorkspaceMap& records) -> Result<void> {
        // Positions count from 1 by place in ids. For b, x, a with x unknown, b gets 1 and a gets
        // 3; for a, b, a the later place wins and a ends at 3. Workspaces that aren't named keep
        // their position.
        std::int64_t position = 0;
        for (const auto& id : ids) {
            ++position;  // unknown ids and repeats take their place in the count too
            auto it = records.find(id);
            // A record already in its place is skipped, so its updatedAt doesn't move for nothing.
            if (it == records.end() || it->second.position == position) continue;
            it->second.position = position;
            it->second.updatedAt = stamp_after(it->second.updatedAt);
        }
        // Gathered from the records as this change leaves them; sorting waits until the change is
        // over.
        after = collect_workspace_records(records);
        return {};
    });
    if (!changed) return std::unexpected(changed.error());
    sort_for_list(after);
    return workspace_views(after);
}

Result<Json> workspace_set_shared(WorkspaceStore& store, std::string id, bool shared) {
    if (auto ok = check_id("workspace", id); !ok) return std::unexpected(ok.error());
    return edit_workspace(store, id, [&](Workspace& w) -> Result<void> {
        // Setting the value it already has leaves updatedAt alone.
        if (w.syncShared != shared) {
            w.syncShared = shared;
            w.updatedAt = stamp_after(w.updatedAt);
        }
        return {};
    });
}

Result<Json> workspace_set_folder(WorkspaceStore& store, std::string id, std::string path) {
    if (auto ok = check_id("workspace", id); !ok) return std::unexpected(ok.error());
    const std::string folder(trim_unicode(path));
    // Checked after trimming, so a path of nothing but blanks is refused as well.
    if (folder.empty()) return fail("Choose a folder.");
    // Only localCwd changes, which belongs to this machine, so updatedAt is not stamped as it is
    // in the other edits here. With cwd "/work/app", choosing "/work/app" clears localCwd and
    // choosing "/mnt/app" sets it.
    return edit_workspace(store, id, [&](Workspace& w) -> Result<void> {
        // Back on the shared folder: this machine needs no folder of its own.
        if (w.cwd && trim_unicode(*w.cwd) == folder) w.localCwd.reset();
        else w.localCwd = folder;
        return {};
    });
}

Result<Json> workspace_get_env_vars(WorkspaceStore& store, std::string id) {
    if (auto ok = check_id("workspace", id); !ok) return std::unexpected(ok.error());
    // An unknown id answers the same empty object as a workspace without variables, not an error.
    Json vars = Json::object();
    if (auto workspace = find_workspace(store, id)) {
        for (const auto& [name, value] : workspace->envVars) vars[name] = value;
    }
    return vars;
}

Result<Json> workspace_update(WorkspaceStore& store, std::string id, WorkspacePatch patch) {
    if (auto ok = check_id("workspace", id); !ok) return std::unexpected(ok.error());
    return edit_workspace(store, id, [&](Workspace& w) -> Result<void> {
        // A refused patch returns before the stamp. An accepted one moves updatedAt even if it
        // repeats the present values, unlike workspace_set_shared.
        if (auto applied = apply_patch(w, patch); !applied) return applied;
        w.updatedAt = stamp_after(w.updatedAt);
        return {};
    });
}

}  // namespace

// The names given for each command stand in the order of its function's parameters after the
// store; keep the two in step when a parameter is added or moved.
void register_workspace_edit_commands(Dispatcher& dispatcher) {
    sync_command(dispatcher, "workspace_list", {}, workspace_list);
    sync_command(dispatcher, "workspace_load_issue", {}, workspace_load_issue);
    sync_command(dispatcher, "workspace_rename", {"id", "name"}, workspace_rename);
    sync_command(dispatcher, "workspace_reorder", {"ids"}, workspace_reorder);
    sync_command(dispatcher, "workspace_set_shared", {"id", "shared"}, workspace_set_shared);
    sync_command(dispatcher, "workspace_set_folder", {"id", "path"}, workspace_set_folder);
    sync_command(dispatcher, "workspace_get_env_vars", {"id"}, workspace_get_env_vars);
    sync_command(dispatcher, "workspace_update", {"id", "patch"}, workspace_update);
}

}  // namespace caldrow
