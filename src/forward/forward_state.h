#pragma once
// The table of running port forwards: one long-lived ssh child per forward id, and the stop
// operations that shutdown, workspace deletion, host deletion and sync use. A stop only asks
// ssh to end; each forward's watcher removes its entry once ssh has gone.

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "proc/process_group.h"

namespace caldrow {

// One forward's ssh, shared by its table entry, its watcher and any stop in progress.
struct ForwardChild {
    explicit ForwardChild(pid_t p) : pid(p) {}
    std::mutex mutex;
    pid_t pid;
    std::optional<int> status;  // the wait status once reaped
    bool stop_asked = false;    // we asked it to end, so its end is no failure to report

    // With `mutex` held: whether ssh has ended, reaping it without blocking. A failing wait
    // counts as ended.
    bool reap_locked();
};

struct RunningForward {
    std::string hostId;
    std::optional<std::string> workspaceId;
    std::shared_ptr<ForwardChild> child;
    std::uint64_t serial = 0;
};

struct ForwardTable {
    std::mutex mutex;
    std::map<std::string, RunningForward> running;
    std::uint64_t next_serial = 0;  // guarded by mutex
};

// The managed state: the table is shared with the watcher threads, which may outlive it.
struct ForwardState {
    std::shared_ptr<ForwardTable> table = std::make_shared<ForwardTable>();
};

// Asks one forward's ssh (and whatever it started, a proxy command) to end (TERM) unless it
// already has; does not wait.
void stop_forward_process(ForwardChild& child);

// The forward's entry for stopping it together with other children (stop_groups); its check
// reaps ssh when its watcher has not yet.
GroupStop forward_group_stop(std::shared_ptr<ForwardChild> child);

// The entries of the running forwards of one workspace, or of every one with nothing.
std::vector<GroupStop> forward_group_stops(ForwardState& forwards, std::optional<std::string> workspace_id);

// Stops the running forwards of one workspace, or every one with nothing.
void stop_forwards(ForwardState& forwards, std::optional<std::string> workspace_id);

// Stops the running forwards through the host with this id.
void stop_host_forwards(ForwardState& forwards, const std::string& host_id);

}  // namespace caldrow
