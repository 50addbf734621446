#pragma once
// A thread of its own that its owner ends: the body waits on `stop` (an eventfd, in its poll set)
// beside whatever it watches, and returns once `stop` is readable. The destructor makes it so and
// joins, so nothing the body uses can go before it.

#include <functional>
#include <thread>

#include "proc/unique_fd.h"

namespace caldrow {

class StoppableThread {
public:
    StoppableThread();
    ~StoppableThread();
    StoppableThread(const StoppableThread&) = delete;
    StoppableThread& operator=(const StoppableThread&) = delete;

    // Runs `body(stop)` on the thread; once per object.
    void start(std::move_only_function<void(int stop)> body);

private:
    UniqueFd stop_;
    std::thread thread_;
};

}  // namespace caldrow
