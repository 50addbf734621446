#pragma once
// The task boards' part of a sync pass, behind one seam: the boards module pushes its task
// records, takes the pulled task-side records, merges them into board files and closes the run.

#include <cstdint>

namespace caldrow {

struct RemoteRecord;
struct SyncPass;

class SyncTaskSide {
public:
    virtual ~SyncTaskSide() = default;

    bool full_pull = false;     // this pull re-reads every task record
    std::int32_t pushed = 0;
    std::uint64_t applied = 0;

    // Pushes the changed task records (the pass has pushed its workspaces).
    virtual void push(SyncPass& pass) = 0;
    // Takes one pulled "tasks", "boards" or "boardTasks" record.
    virtual void collect(const RemoteRecord& record, SyncPass& pass) = 0;
    // Applies what was collected to the boards.
    virtual void apply(SyncPass& pass) = 0;
    // The pass's first pull of the whole feed failed: the task side did not run fine.
    virtual void initial_pull_failed() = 0;
    // After the run saved its state: preferences, run state and "tasks-changed".
    virtual void finish() = 0;
};

}  // namespace caldrow

#include <memory>
#include <string>

namespace caldrow {

class Emitter;
class WorkspaceStore;

// The task boards stand above the sync engine, so they install the maker of their side when
// their commands are registered; until then a run has no task side.
using TaskSideMaker = std::unique_ptr<SyncTaskSide> (*)(const std::string& account, WorkspaceStore& store,
                                                        Emitter& events);
void install_task_side_maker(TaskSideMaker maker);

// The task boards' side of one run for an account; none when no maker is installed.
std::unique_ptr<SyncTaskSide> make_task_side(const std::string& account, WorkspaceStore& store, Emitter& events);

}  // namespace caldrow
