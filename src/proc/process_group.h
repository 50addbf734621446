#pragma once
// Signalling a whole process group (a child started as a group leader and everything it
// started), the way agent and chat stopping ends a child's descendants.

#include <sys/types.h>

namespace caldrow {

// Sends `signal` (SIGTERM or SIGKILL) to the process group whose id is `pid`. Every failure,
// a group that no longer exists included, is ignored.
void kill_process_group(pid_t pid, int signal);

}  // namespace caldrow
