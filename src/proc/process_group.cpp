#include "proc/process_group.h"

#include <csignal>

namespace caldrow {

void kill_process_group(pid_t pid, int signal) {
    // Never 0 or 1: kill(0, …) and kill(-1, …) would reach far more than one group.
    if (pid <= 1) return;
    ::kill(-pid, signal);
}

}  // namespace caldrow
