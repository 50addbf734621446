#include "forward/forward_state.h"

#include <signal.h>
#include <sys/wait.h>

#include <functional>
#include <vector>

namespace caldrow {

bool ForwardChild::reap_locked() {
    if (status) return true;
    int raw = 0;
    pid_t done = ::waitpid(pid, &raw, WNOHANG);
    if (done == 0) return false;
    status = done == pid ? raw : -1;
    return true;
}

void stop_forward_process(ForwardChild& child) {
    std::lock_guard hold(child.mutex);
    if (child.reap_locked()) return;
    child.stop_asked = true;
    ::kill(child.pid, SIGTERM);
}

namespace {

void stop_matching(ForwardState& forwards, const std::function<bool(const RunningForward&)>& matches) {
    std::vector<std::shared_ptr<ForwardChild>> children;
    {
        std::lock_guard hold(forwards.table->mutex);
        for (const auto& [id, forward] : forwards.table->running)
            if (matches(forward)) children.push_back(forward.child);
    }
    for (const auto& child : children) stop_forward_process(*child);
}

}  // namespace

void stop_forwards(ForwardState& forwards, std::optional<std::string> workspace_id) {
    stop_matching(forwards, [&](const RunningForward& f) { return !workspace_id || f.workspaceId == workspace_id; });
}

void stop_host_forwards(ForwardState& forwards, const std::string& host_id) {
    stop_matching(forwards, [&](const RunningForward& f) { return f.hostId == host_id; });
}

}  // namespace caldrow
