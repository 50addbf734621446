#pragma once
// The blocking pool: a growable set of threads for work that blocks (files, git, children).
// Every task gets a decimal task number; an exception escaping a task never ends the program.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>

namespace caldrow {

class TaskPool {
public:
    using Task = std::function<void(std::uint64_t task_id)>;

    TaskPool() = default;
    TaskPool(const TaskPool&) = delete;
    TaskPool& operator=(const TaskPool&) = delete;
    ~TaskPool();

    // Queues `task` and answers its task number. A thread is added whenever no idle one waits,
    // so a task that blocks never holds up the others. Exceptions escaping `task` are swallowed
    // after being reported on standard error; callers that need them catch them inside.
    std::uint64_t spawn(Task task);

    // The process-wide pool used by asynchronous commands and offload.
    static TaskPool& shared();

private:
    void worker();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable drained_;
    std::deque<std::pair<std::uint64_t, Task>> queue_;
    std::uint64_t next_id_ = 1;
    int threads_ = 0;
    int idle_ = 0;
    bool stopping_ = false;
};

}  // namespace caldrow
