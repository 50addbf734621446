/*
 * Asks running ssh children to end and records how each one ended. The stop functions copy the
 * matching children out of the table under its mutex and lock each child afterwards, so the two
 * mutexes are never held together here. Whoever reaps a child first stores its status, and later
 * calls use that instead of waiting on the pid again.
 */
#include "forward/forward_state.h"

#include <csignal>
#include <sys/wait.h>

#include <functional>
#include <vector>

namespace caldrow {

bool ForwardChild::reap_locked() {
    if (status) return true;
    int raw = 0;
    pid_t done = ::waitpid(pid, &raw, WNOHANG);
    if (done == 0) return false;
    // A failed wait is stored as -1, so the next call returns at the first line like after a
    // normal reap.
    status = done == pid ? raw : -1;
    return true;
}

void stop_forward_process(ForwardChild& child) {
    std::lock_guard hold(child.mutex);
    // A child not yet reaped keeps its pid, so holding the mutex from this check to the signal
    // keeps the pid from passing to another process, as long as reaping goes through reap_locked.
    if (child.reap_locked()) return;
    child.stop_asked = true;
    kill_process_group(child.pid, SIGTERM);
}

GroupStop forward_group_stop(std::shared_ptr<ForwardChild> child) {
    const pid_t group = child->pid;
    {
        // A stop that was asked for is no failure to report.
        std::lock_guard hold(child->mutex);
        child->stop_asked = true;
    }
    // The check owns a share of the child, which keeps its mutex and status alive even if the
    // table entry goes first.
    return GroupStop{group, [child = std::move(child)] {
        std::lock_guard hold(child->mutex);
        return child->reap_locked();
    }};
}

namespace {

std::vector<std::shared_ptr<ForwardChild>> matching(ForwardState& forwards,
                                                    const std::function<bool(const RunningForward&)>& matches) {
    std::vector<std::shared_ptr<ForwardChild>> children;
    std::lock_guard hold(forwards.table->mutex);
    for (const auto& [id, forward] : forwards.table->running)
        if (matches(forward)) children.push_back(forward.child);
    return children;
}

void stop_matching(ForwardState& forwards, const std::function<bool(const RunningForward&)>& matches) {
    for (const auto& child : matching(forwards, matches)) stop_forward_process(*child);
}

bool in_workspace(const RunningForward& forward, const std::optional<std::string>& workspace_id) {
    // A forward without a workspace never equals a given id, so it is matched only when no id is
    // given.
    return !workspace_id || forward.workspaceId == workspace_id;
}

}  // namespace

void stop_forwards(ForwardState& forwards, std::optional<std::string> workspace_id) {
    stop_matching(forwards, [&](const RunningForward& f) { return in_workspace(f, workspace_id); });
}

std::vector<GroupStop> forward_group_stops(ForwardState& forwards, std::optional<std::string> workspace_id) {
    std::vector<GroupStop> stops;
    for (auto& child : matching(forwards, [&](const RunningForward& f) { return in_workspace(f, workspace_id); }))
        stops.push_back(forward_group_stop(std::move(child)));
    return stops;
}

void stop_host_forwards(ForwardState& forwards, const std::string& host_id) {
    stop_matching(forwards, [&](const RunningForward& f) { return f.hostId == host_id; });
}

}  // namespace caldrow
