/*
 * Keeps the installed maker in an atomic pointer, which make_task_side loads once so that the null
 * check and the call use the same value.
 */
#include "sync/task_side.h"

#include <atomic>

namespace caldrow {
namespace {

std::atomic<TaskSideMaker> task_side_maker{nullptr};

}  // namespace

void install_task_side_maker(TaskSideMaker maker) { task_side_maker.store(maker); }

std::unique_ptr<SyncTaskSide> make_task_side(const std::string& account, WorkspaceStore& store, Emitter& events) {
    if (auto maker = task_side_maker.load()) return maker(account, store, events);
    return nullptr;
}

}  // namespace caldrow
