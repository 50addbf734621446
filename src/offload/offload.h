#pragma once
// offload: run blocking work on the blocking pool and wait for what it returns. An exception
// escaping the work becomes the sentence "task <id> panicked with message \"…\"" and the
// program goes on.

#include <exception>
#include <future>
#include <optional>
#include <string>
#include <type_traits>

#include "offload/pool.h"
#include "support/result.h"

namespace caldrow {

// The sentence for a task that ended by an exception; `message` is empty when it carried none.
std::string panic_sentence(std::uint64_t task_id, std::optional<std::string> message);
std::string cancelled_sentence(std::uint64_t task_id);

// Calls `work` and turns an escaping exception into the panic sentence of task `task_id`.
template <class R, class F>
R run_guarded(std::uint64_t task_id, F& work) {
    try {
        return work();
    } catch (const std::exception& e) {
        return std::unexpected(Error(panic_sentence(task_id, std::string(e.what()))));
    } catch (...) {
        return std::unexpected(Error(panic_sentence(task_id, std::nullopt)));
    }
}

// `work` returns a Result<T>; offload answers it once the pool has run it.
template <class F>
auto offload(F work, TaskPool& pool = TaskPool::shared()) -> std::invoke_result_t<F&> {
    using R = std::invoke_result_t<F&>;
    auto promise = std::make_shared<std::promise<R>>();
    auto answer = promise->get_future();
    std::uint64_t id = 0;
    try {
        id = pool.spawn([promise, work = std::move(work)](std::uint64_t task_id) mutable {
            promise->set_value(run_guarded<R>(task_id, work));
        });
    } catch (const std::exception& e) {
        return std::unexpected(Error(panic_sentence(0, std::string(e.what()))));
    }
    try {
        return answer.get();
    } catch (const std::future_error&) {
        // The pool dropped the task without running it.
        return std::unexpected(Error(cancelled_sentence(id)));
    }
}

}  // namespace caldrow
