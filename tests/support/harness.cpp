/*
 * Turns a command into a blocking call: the invocation gets a callback that fulfils a promise, and
 * the caller waits on the matching future. Both call forms share this path and differ in how the
 * payload is built and in who sets the timeout.
 */
#include "support/harness.h"

#include <future>
#include <memory>

#include "app/startup.h"
#include "offload/pool.h"

namespace caldrow::testing {
namespace {

Reply wait(Dispatcher& dispatcher, Invocation invocation, std::chrono::milliseconds timeout) {
    // Shared ownership lets the callback outlive this function: after a timeout, a late answer
    // still finds a live promise, and its value is simply dropped.
    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future();
    invocation.respond = [promise](Answer answer) { promise->set_value(std::move(answer)); };
    dispatcher.dispatch(std::move(invocation));
    if (future.wait_for(timeout) != std::future_status::ready) {
        return Reply{false, Json("test harness: no answer in time")};
    }
    Answer answer = future.get();
    return Reply{answer.ok, Json::parse(answer.json)};
}

}  // namespace

Harness::Harness(bool with_states) : dispatcher(AppContext{state, events, TaskPool::shared()}) {
    if (with_states) manage_states(state);
    register_commands(dispatcher);
}

Reply Harness::call(const std::string& command, const Json& args, std::chrono::milliseconds timeout) {
    return wait(dispatcher, Invocation{command, args.dump(), {}}, timeout);
}

Reply Harness::call_bytes(const std::string& command, Bytes payload) {
    return wait(dispatcher, Invocation{command, std::move(payload), {}}, std::chrono::seconds(60));
}

}  // namespace caldrow::testing
