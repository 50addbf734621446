/*
 * Pairs a thread with an eventfd that the destructor writes to before joining, so the join waits
 * for the body to notice it.
 */
#include "proc/stoppable_thread.h"

#include <sys/eventfd.h>

#include <cstdint>

namespace caldrow {

StoppableThread::StoppableThread() : stop_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

void StoppableThread::start(std::move_only_function<void(int stop)> body) {
    thread_ = std::thread([stop = stop_.get(), body = std::move(body)]() mutable { body(stop); });
}

StoppableThread::~StoppableThread() {
    // Without a call to start() there is no thread to wake or join.
    if (!thread_.joinable()) return;
    const std::uint64_t one = 1;
    (void)::write(stop_.get(), &one, sizeof one);
    thread_.join();
}

}  // namespace caldrow
