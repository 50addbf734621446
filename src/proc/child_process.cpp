#include "proc/child_process.h"

#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <thread>

#include "proc/unique_fd.h"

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

Result<std::optional<int>> ChildProcess::wait_for(std::chrono::milliseconds limit) {
    using std::chrono::steady_clock;
    const auto deadline = steady_clock::now() + limit;
    auto polled = try_wait();
    if (!polled || *polled || limit.count() <= 0) return polled;
    // The process's descriptor turns readable when it ends; without one (a kernel older than 5.3)
    // this polls every few milliseconds. The system call is made directly because glibc 2.36's
    // <sys/pidfd.h> declares pidfd_open without C linkage.
    const UniqueFd ended(static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0)));
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - steady_clock::now());
        if (left.count() <= 0) return try_wait();
        if (ended) {
            pollfd wait{ended.get(), POLLIN, 0};
            if (::poll(&wait, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) return try_wait();
        } else {
            std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(5)));
        }
        polled = try_wait();
        if (!polled || *polled) return polled;
    }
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
