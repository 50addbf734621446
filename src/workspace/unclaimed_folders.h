#pragma once
// What a create killed mid-way leaves in the data folder's "workspaces": a workspace folder whose
// record was never saved. It holds only what the create made, a "home" with its empty agent
// folders, so it is told apart from a former home that holds the user's files (Files left behind)
// or an agent's transcripts, which stay.

#include <chrono>
#include <filesystem>

#include "workspace/store.h"

namespace caldrow {

// Removes every folder in <data_dir>/workspaces named like a workspace id that holds nothing but
// empty folders a create makes (kHomeSubfolders inside "home"), unchanged for longer than `age`,
// and whose id no workspace record, no sync bookkeeping entry and no trash entry names. Nothing is
// removed when the store's file didn't load whole: the records it lost would look unclaimed.
// Never follows a link; only empty folders are removed. For the process owning the data folder,
// at start, before any command can begin a create.
void remove_unclaimed_workspace_folders(const WorkspaceStore& store, const std::filesystem::path& data_dir,
                                        std::chrono::seconds age);

}  // namespace caldrow
