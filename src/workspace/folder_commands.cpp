// Looking at the disk for the workspace list: missing folders and a workspace worktree's status.

#include <nlohmann/json.hpp>

#include "git/worktree.h"
#include "core/command.h"
#include "core/data_dir.h"
#include "support/ids.h"
#include "support/path_checks.h"
#include "workspace/commands.h"
#include "workspace/record_json.h"
#include "workspace/store.h"

namespace caldrow {
namespace fs = std::filesystem;
namespace {

// "~" and "~/…" against the home folder; anything else (and everything without a home) as written.
fs::path expand_home(const std::string& folder, const fs::path& home) {
    if (home.empty()) return folder;
    if (folder == "~") return home;
    if (!folder.starts_with("~/")) return folder;
    std::string_view rest(folder);
    // All leading slashes have to go, because joining an absolute path would replace home
    // altogether. With home "/home/me", "~//src" becomes "/home/me/src", "~/" becomes home itself,
    // and "~bob/src" was already returned as written.
    rest.remove_prefix(1);
    while (rest.starts_with("/")) rest.remove_prefix(1);
    return rest.empty() ? home : home / std::string(rest);
}

Result<Json> workspace_missing_folders(WorkspaceStore& store) {
    // The disk is asked once per folder, so this runs as an offloaded task; the store is held by
    // reference and must outlive it.
    return offload([&store]() -> Result<Json> {
        const fs::path home = home_dir();
        Json missing = Json::array();
        for (const auto& workspace : list_workspaces_sorted(store)) {
            auto folder = local_folder(workspace);
            // A workspace without a folder is not reported as missing.
            if (folder && !is_folder(expand_home(*folder, home))) missing.push_back(workspace.id);
        }
        return missing;
    });
}

Result<Json> workspace_worktree_status(WorkspaceStore& store, std::string id) {
    if (auto ok = check_id("workspace", id); !ok) return std::unexpected(ok.error());
    auto workspace = find_workspace(store, id);
    // Null says there is no worktree to report on, for an unknown id too.
    if (!workspace || !workspace->worktree) return Json(nullptr);
    // The task gets its own copy of the worktree info, so an edit or deletion meanwhile doesn't
    // touch what it reads.
    return offload([info = *workspace->worktree]() -> Result<Json> {
        auto entry = worktree_status_entry(info);
        if (!entry) return std::unexpected(entry.error());
        return serialize_worktree_status_entry(*entry);
    });
}

}  // namespace

void register_workspace_folder_commands(Dispatcher& dispatcher) {
    async_command(dispatcher, "workspace_missing_folders", {}, workspace_missing_folders);
    async_command(dispatcher, "workspace_worktree_status", {"id"}, workspace_worktree_status);
}

}  // namespace caldrow
