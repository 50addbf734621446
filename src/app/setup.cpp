/*
 * Prepares the data folder and starts the work that runs beside the program. One part narrows file
 * permissions, another clears leftovers from the data folder, the task boards and the worktree
 * notes, and the last starts the services. The folder walks use error codes instead of exceptions,
 * so a missing or unreadable folder just ends its walk. Sweeps started through the start functions
 * run on detached threads that borrow their argument, which must outlive them.
 */
#include "app/setup.h"

#include <sys/stat.h>

#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <thread>

#include "askpass/service.h"
#include "core/atomic_write.h"
#include "core/data_dir.h"
#include "core/state.h"
#include "creds/warmup.h"
#include "git/worktree_notes.h"
#include "session_worktrees/registry.h"
#include "ssh/known_hosts_watch.h"
#include "sync_stream/start.h"
#include "tasks/board_files.h"
#include "tasks/board_root.h"
#include "workspace/store.h"
#include "workspace/trash.h"
#include "workspace/unclaimed_folders.h"

namespace caldrow {
namespace fs = std::filesystem;

// Works on one path and does not descend. lstat looks at the entry itself, and links are skipped
// because chmod would follow them and change a target that may lie outside the data folder.
void make_private(const fs::path& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) return;
    // Only group and other bits matter here: 0755 & 077 is 055, so the mode becomes 0700, while
    // 0600 gives 0 and is left untouched. The mask 07700 keeps the owner's bits and the set-id and
    // sticky bits.
    if ((st.st_mode & 077) == 0) return;
    (void)chmod(path.c_str(), st.st_mode & 07700);
}

namespace {

// make_private on `folder` and on each regular file directly inside it.
void make_private_with_files(const fs::path& folder) {
    make_private(folder);
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        // A separate error code, so that one entry whose type cannot be read is passed over
        // without ending the walk through `ec`.
        std::error_code type_ec;
        if (it->symlink_status(type_ec).type() == fs::file_type::regular) make_private(it->path());
    }
}

}  // namespace

// Inside `workspaces`, only each workspace's folder and its `home` are narrowed; the files in them
// keep their modes, shielded by the closed folders above.
void make_data_folder_private(const fs::path& data_dir) {
    make_private(data_dir);
    make_private_with_files(data_dir);
    make_private_with_files(data_dir / "scrollback");

    const fs::path workspaces = data_dir / "workspaces";
    make_private(workspaces);
    std::error_code ec;
    for (fs::directory_iterator it(workspaces, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code type_ec;
        if (it->symlink_status(type_ec).type() != fs::file_type::directory) continue;
        make_private(it->path());
        make_private(it->path() / "home");
    }
}

void sweep_data_folder(const fs::path& data_dir, const WorkspaceStore& workspaces, std::optional<std::int64_t> trusted_now) {
    constexpr std::chrono::minutes kStale{1};
    remove_stale_temp_files(data_dir, 0, kStale);
    remove_unclaimed_workspace_folders(workspaces, data_dir, kStale);
    std::error_code ec;
    for (fs::directory_iterator it(data_dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code type_ec;
        // symlink_status does not follow links, so a link to a folder is skipped and the sweep
        // stays inside the data folder.
        if (it->symlink_status(type_ec).type() != fs::file_type::directory) continue;
        if (it->path().filename() == kWebViewFolder) continue;  // the engine's, and large
        remove_stale_temp_files(it->path(), 3, kStale);
    }
    expire_trash(data_dir / "trash", trusted_now);
}

void sweep_task_boards(const WorkspaceStore& workspaces) {
    constexpr std::chrono::minutes kStale{10};
    for (const auto& workspace : list_workspaces_sorted(workspaces)) {
        // A workspace for which board_root answers nothing is passed over.
        if (auto root = board_root(workspace)) remove_stale_board_temp_files(*root, kStale);
    }
}

void start_task_board_sweep(const WorkspaceStore& workspaces) {
    std::thread([&workspaces] { sweep_task_boards(workspaces); }).detach();
}

// Gathers every worktree path that a workspace, a trashed workspace or a session still names, then
// hands the sweep a test for membership. The set must be complete before the sweep starts, since a
// path left out of it would count as unnamed.
void sweep_worktrees_in_making(StateRegistry& state) {
    const WorkspaceStore& workspaces = state.get<WorkspaceStore>();
    if (workspaces.load_issue || workspaces.refuse_writes) return;  // the records it lost would look unnamed
    std::set<std::string, std::less<>> named;
    for (const auto& workspace : list_workspaces_sorted(workspaces)) {
        if (workspace.worktree) named.insert(workspace.worktree->path);
        if (workspace.cwd) named.insert(*workspace.cwd);
    }
    std::error_code ec;
    // A trashed workspace still names its worktree, so its path is kept among the named ones.
    for (fs::directory_iterator it(trash_dir(), ec), end; !ec && it != end; it.increment(ec)) {
        if (auto entry = read_trash_entry(it->path()); entry && entry->workspace.worktree) {
            named.insert(entry->workspace.worktree->path);
        }
    }
    auto& sessions = state.get<session_worktrees::Registry>();
    {
        // The lock covers only the copying of the paths and is released before the sweep, so
        // sessions do not wait on its file work. A registry that was not loaded whole stops
        // everything here, before anything is swept.
        std::lock_guard lock(sessions.mutex);
        if (!sessions.loaded_whole) return;
        for (const auto& worktree : sessions.worktrees) named.insert(worktree.path);
    }
    // The set's transparent comparison, std::less<>, lets `contains` take the string_view without
    // building a string.
    sweep_worktree_notes(app_data_dir(), [&](std::string_view path) { return named.contains(path); },
                         std::chrono::minutes(1));
}

void start_worktree_sweep(StateRegistry& state) {
    std::thread([&state] { sweep_worktrees_in_making(state); }).detach();
}

void start_background_services(StateRegistry& state, Emitter& events) {
    start_askpass_service(state);
    start_host_password_warmup(state);
    start_known_hosts_watch(events);
    start_sync_stream(state, events);
}

}  // namespace caldrow
