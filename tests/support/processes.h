#pragma once
// Whether a process still runs, as tests of stopping children ask it: a zombie has ended, even
// when its parent (for an orphan, whoever adopted it) has not reaped it yet.

#include <sys/types.h>

#include <chrono>

namespace caldrow::testing {

bool process_running(pid_t pid);

// Waits up to `limit` for the process to stop running; answers whether it did.
bool ends_within(pid_t pid, std::chrono::milliseconds limit);

}  // namespace caldrow::testing
