#pragma once
// Adding a new workspace: its home folder, its place at the end of the list, the save.

#include "support/result.h"
#include "workspace/record.h"
#include "workspace/store.h"

namespace caldrow {

// The folders made inside every new home folder.
inline constexpr const char* kHomeSubfolders[] = {".claude", ".codex", ".cursor", ".tmux", ".screen"};

// Makes the home folder and, under lock A, gives the record the next position (unless it has
// one) and saves; the record is in the store only when the file was written, and a refused add
// takes away the folder it made.
Result<Workspace> add_workspace(WorkspaceStore& store, Workspace record);

// The name of a copy of a workspace named `name`, free among `taken` (ASCII case ignored).
std::string copy_name(std::string_view name, const std::vector<std::string>& taken);

}  // namespace caldrow
