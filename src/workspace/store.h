#pragma once
// The managed store of workspaces. Filled in by the workspaces module; the functions below are
// what the other modules (terminals, agents) read it through.

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "workspace/record.h"

namespace caldrow {

// Placeholder: an empty store until the workspaces module fills it in.
class WorkspaceStore {};

// A copy of the workspace with that id, taken under the store's lock; nothing when none has it.
std::optional<Workspace> find_workspace(const WorkspaceStore& store, std::string_view id);

// Copies of every workspace sorted by position, then created_at, then id.
std::vector<Workspace> list_workspaces_sorted(const WorkspaceStore& store);

// The workspace's private home folder: <data folder>/workspaces/<id>/home. Creates nothing.
// An id that breaks the id rule is a programming error that stops the program.
std::filesystem::path workspace_home_dir(std::string_view id);

}  // namespace caldrow
