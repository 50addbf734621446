#pragma once
// Signalling a whole process group (a child started as a group leader and everything it
// started), the way agent and chat stopping ends a child's descendants, or a whole session.

#include <sys/types.h>

namespace caldrow {

// Sends `signal` (SIGTERM or SIGKILL) to the process group whose id is `pid`. Every failure,
// a group that no longer exists included, is ignored.
void kill_process_group(pid_t pid, int signal);

// Sends `signal` to every process of the session whose id is `session`, whatever its process
// group (the jobs of a shell with job control have groups of their own). Failures are ignored.
void kill_session(pid_t session, int signal);

}  // namespace caldrow
