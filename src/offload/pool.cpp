#include "offload/pool.h"

#include <chrono>
#include <cstdio>
#include <exception>
#include <thread>

namespace caldrow {
namespace {
// Idle threads linger this long before ending, so bursts reuse them.
constexpr auto kIdleLinger = std::chrono::seconds(10);
}  // namespace

TaskPool::~TaskPool() {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    wake_.notify_all();
    drained_.wait(lock, [this] { return threads_ == 0; });
}

TaskPool& TaskPool::shared() {
    // Never destroyed: detached work may still run while static objects go away at exit.
    static TaskPool* pool = new TaskPool();
    return *pool;
}

std::uint64_t TaskPool::spawn(Task task) {
    std::unique_lock lock(mutex_);
    const std::uint64_t id = next_id_++;
    queue_.emplace_back(id, std::move(task));
    if (static_cast<std::size_t>(idle_) >= queue_.size()) {
        wake_.notify_one();
    } else {
        // No idle thread is free for this task: start one. It counts as idle until it picks
        // up work, so a burst starts exactly one thread per task nobody waits for.
        ++threads_;
        ++idle_;
        std::thread([this] { worker(); }).detach();
    }
    return id;
}

void TaskPool::worker() {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (queue_.empty()) {
            if (stopping_ ||
                !wake_.wait_for(lock, kIdleLinger, [this] { return stopping_ || !queue_.empty(); })) {
                break;
            }
            if (queue_.empty()) break;
        }
        auto [id, task] = std::move(queue_.front());
        queue_.pop_front();
        --idle_;
        lock.unlock();
        try {
            task(id);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "caldrow: pool: task %llu failed: %s\n",
                         static_cast<unsigned long long>(id), e.what());
        } catch (...) {
            std::fprintf(stderr, "caldrow: pool: task %llu failed\n",
                         static_cast<unsigned long long>(id));
        }
        lock.lock();
        ++idle_;
    }
    --idle_;
    --threads_;
    drained_.notify_all();
}

}  // namespace caldrow
