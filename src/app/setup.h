#pragma once
// The setup step's work that needs no window: the data folder made private and the background
// services started. The shell adds the global shortcut and the main window's close hook.

#include <cstdint>
#include <filesystem>
#include <optional>

namespace caldrow {

class Emitter;

class StateRegistry;
class WorkspaceStore;

// Clears the group and other permission bits of `path` (keeping mode & 07700) unless it is a
// symbolic link or has none of them set. Failures leave the path as it is.
void make_private(const std::filesystem::path& path);

// make_private on the data folder and its files, the "scrollback" folder and its files, the
// "workspaces" folder, each folder inside it and that folder's "home". Symbolic links are
// neither followed nor changed; a folder that cannot be listed is skipped.
void make_data_folder_private(const std::filesystem::path& data_dir);

// Clears what a process ended mid-way left in the data folder: the atomic writer's temporary
// files older than a minute (down to four levels, the web view's own folder aside), the folders
// of workspaces whose create never saved them (workspace/unclaimed_folders.h) and trash entries
// left without their entry for longer than the trash keeps them by the trusted time (`expire_trash`). For the process that owns the
// folder, at start, before any command runs.
void sweep_data_folder(const std::filesystem::path& data_dir, const WorkspaceStore& workspaces,
                       std::optional<std::int64_t> trusted_now);

// Clears the board writer's temporary files that a process ended mid-write left in the task
// board of each workspace in the store, once older than ten minutes (another program on this
// machine may write the same project's board). Blocks on the projects' folders.
void sweep_task_boards(const WorkspaceStore& workspaces);
// sweep_task_boards on a thread of its own; the store must outlive it.
void start_task_board_sweep(const WorkspaceStore& workspaces);

// Takes away the git worktrees that creates killed mid-way left in the users' repositories
// (git/worktree_notes.h): noted before git made them, older than a minute, and named by no
// workspace, no trash entry and no session worktree. Nothing is swept when the workspace store's
// file didn't load whole. Blocks on git.
void sweep_worktrees_in_making(StateRegistry& state);
// sweep_worktrees_in_making on a thread of its own; the state must outlive it.
void start_worktree_sweep(StateRegistry& state);

// Starts what later commands expect to be running, in order: the askpass script and socket
// service, the one-time host-password warm-up, the "sync-stream" thread.
void start_background_services(StateRegistry& state, Emitter& events);

}  // namespace caldrow
