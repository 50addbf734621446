#pragma once
// Workspace records pulled from the change feed: created, updated or marked deleted here, never
// taking this machine's own fields (environment, start command, worktree, local folder) from
// another machine.

#include <optional>
#include <string>
#include <string_view>

#include "support/result.h"
#include "sync/feed.h"
#include "sync/state.h"
#include "workspace/record.h"

namespace caldrow {

class WorkspaceStore;
struct SyncPass;

// Puts the workspace into the store (file first, then memory).
Result<void> store_pulled_workspace(WorkspaceStore& store, const Workspace& workspace);
// Marks the workspace deleted on another machine and no longer shared; answers whether found.
Result<bool> mark_workspace_deleted_elsewhere(WorkspaceStore& store, std::string_view id);

bool pulled_sync_shared(const RemoteRecord& record);
std::optional<Workspace> workspace_from_pulled(const RemoteRecord& record, const std::optional<Workspace>& local);
RecordMeta meta_for_pulled(const RemoteRecord& record, std::uint64_t hash, bool shared);

void apply_pulled_workspace(const RemoteRecord& record, SyncPass& pass);

}  // namespace caldrow
