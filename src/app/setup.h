#pragma once
// The setup step's work that needs no window: the data folder made private and the background
// services started. The shell adds the global shortcut and the main window's close hook.

#include <cstdint>
#include <filesystem>
#include <optional>

namespace caldrow {

class Emitter;

class StateRegistry;

// Clears the group and other permission bits of `path` (keeping mode & 07700) unless it is a
// symbolic link or has none of them set. Failures leave the path as it is.
void make_private(const std::filesystem::path& path);

// make_private on the data folder and its files, the "scrollback" folder and its files, the
// "workspaces" folder, each folder inside it and that folder's "home". Symbolic links are
// neither followed nor changed; a folder that cannot be listed is skipped.
void make_data_folder_private(const std::filesystem::path& data_dir);

// Clears what a process ended mid-way left in the data folder: the atomic writer's temporary
// files older than a minute (down to four levels, the web view's own folder aside), and the trash
// entries older than the trash keeps them by the trusted time (`expire_trash`). For the process
// that owns the folder, at start.
void sweep_data_folder(const std::filesystem::path& data_dir, std::optional<std::int64_t> trusted_now);

// Starts what later commands expect to be running, in order: the askpass script and socket
// service, the one-time host-password warm-up, the "sync-stream" thread.
void start_background_services(StateRegistry& state, Emitter& events);

}  // namespace caldrow
