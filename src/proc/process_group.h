#pragma once
// Signalling a whole process group (a child started as a group leader and everything it
// started), the way agent and chat stopping ends a child's descendants, or a whole session; and
// stopping several children together within one grace period.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <vector>

namespace caldrow {

// Sends `signal` (SIGTERM or SIGKILL) to the process group whose id is `pid`. Every failure,
// a group that no longer exists included, is ignored.
void kill_process_group(pid_t pid, int signal);

// Sends `signal` to every process of the session whose id is `session`, whatever its process
// group (the jobs of a shell with job control have groups of their own). Failures are ignored.
void kill_session(pid_t session, int signal);

// One child to stop: the group it leads, and a check that answers, without blocking, whether
// the child itself has ended (reaping it when it has).
struct GroupStop {
    pid_t group = -1;
    std::function<bool()> ended;
};

// Stops the children together: TERM to every group at once, one shared `grace` in which each
// child may end (checked every 25 ms), then KILL to every group, ended or not, so that nothing a
// child started outlives it; then waits for the killed children to be reaped. Takes the grace
// plus the moment killed children need to end, however many children there are.
void stop_groups(const std::vector<GroupStop>& stops, std::chrono::milliseconds grace);

}  // namespace caldrow
