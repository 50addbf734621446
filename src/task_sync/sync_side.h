#pragma once
// The task boards' side of a sync run, as the engine's seam (sync/task_side.h) asks for it.

#include <memory>
#include <string>

#include "sync/task_side.h"

namespace caldrow {

std::unique_ptr<SyncTaskSide> make_boards_task_side(const std::string& account, WorkspaceStore& store, Emitter& events);

}  // namespace caldrow
