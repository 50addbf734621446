#include "proc/child_process.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <thread>
#include <sys/wait.h>

namespace caldrow {

int exit_code_of(int wait_status) {
    if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
    if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
    return 0;
}

void reap_in_background(pid_t pid) {
    if (pid <= 0) return;
    try {
        std::thread([pid] {
            int status = 0;
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    } catch (const std::system_error&) {
        // No thread to spare: one zombie until the process ends is the lesser harm.
    }
}

ChildProcess::~ChildProcess() {
    if (!reaped_) reap_in_background(pid_);
}

Result<std::optional<int>> ChildProcess::try_wait() {
    if (reaped_) return exit_code_;
    int status = 0;
    pid_t got;
    do {
        got = waitpid(pid_, &status, WNOHANG);
    } while (got < 0 && errno == EINTR);
    if (got < 0) return fail_os(errno);
    if (got == 0) return std::optional<int>{};
    reaped_ = true;
    exit_code_ = exit_code_of(status);
    return exit_code_;
}

void ChildProcess::kill() {
    if (reaped_) return;
    ::kill(pid_, SIGHUP);
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        auto polled = try_wait();
        if (!polled || *polled) return;
    }
    ::kill(pid_, SIGKILL);
}

}  // namespace caldrow
