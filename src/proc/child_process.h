#pragma once
// A started child process owned by one handle: non-blocking exit polls, the terminal-style kill,
// and reaping. A handle released before the child was reaped hands the child to a background
// waiter, so no child is ever left as a zombie.

#include <chrono>
#include <optional>
#include <sys/types.h>

#include "support/result.h"

namespace caldrow {

// The exit code of a raw wait status: the exit status, or 128 + the signal for a child ended by
// a signal (the shells' convention), so it is never negative.
int exit_code_of(int wait_status);

// Waits for `pid` on a detached thread of its own; for children nobody else will wait for.
void reap_in_background(pid_t pid);

class ChildProcess {
public:
    explicit ChildProcess(pid_t pid) : pid_(pid) {}
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }

    // Polls once without blocking: the exit code when the child has ended (remembered, so later
    // polls answer it again), nothing while it runs, or the system error of the wait.
    Result<std::optional<int>> try_wait();

    // Waits up to `limit` for the child to end, seeing the end the moment it comes: the exit
    // code, nothing when it still runs by then, or the system error of the wait.
    Result<std::optional<int>> wait_for(std::chrono::milliseconds limit);

    // Sends the hang-up signal, polls for the exit up to 5 times 50 ms apart (the first at once)
    // and sends the kill signal when the child still runs. Errors are ignored.
    void kill();

private:
    pid_t pid_;
    std::optional<int> exit_code_;
    bool reaped_ = false;
};

}  // namespace caldrow
