/*
 * Saves and stops everything in two steps, built from whichever state objects are registered, and
 * runs them on a detached thread while the caller waits on a done flag up to a deadline. The
 * thread and the caller share ownership of the flag, so it outlives whichever of them finishes
 * first. An exception from one step is swallowed so the next still runs, but a thread that cannot
 * be started aborts the process.
 */
#include "app/shutdown.h"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "claude_chat/chat_state.h"
#include "forward/forward_state.h"
#include "core/state.h"
#include "pty/pty_state.h"
#include "pty/scrollback_store.h"

namespace caldrow {
namespace {

[[noreturn]] void thread_failure(const char* what, const std::system_error& e) {
    std::fprintf(stderr, "caldrow: shutdown: %s%s\n", what, e.what());
    std::abort();
}

// Gives the caller a started thread or does not return: a failed start prints its reason to stderr
// and aborts.
std::thread spawn(std::function<void()> body) {
    try {
        return std::thread(std::move(body));
    } catch (const std::system_error& e) {
        thread_failure("failed to spawn thread: ", e);
    }
}

// One step that throws must not keep the later ones from running.
void guarded(const std::function<void()>& step) {
    try {
        // An unset step is passed over, so a ShutdownSteps with only one of its functions filled
        // in is valid.
        if (step) step();
    } catch (...) {
    }
}

// `done` is read and written under `mutex`; `cv` announces its change.
struct DoneSignal {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
};

}  // namespace

// The steps hold a reference to `state`, not a copy, so it must stay alive until they have run,
// even when that is after the caller's wait has ended.
ShutdownSteps shutdown_steps(StateRegistry& state) {
    ShutdownSteps steps;
    steps.save_scrollback = [&state] {
        auto* ptys = state.try_get<PtyState>();
        auto* scrollback = state.try_get<ScrollbackStore>();
        if (ptys && scrollback) save_all_scrollback(*ptys, *scrollback);
    };
    steps.stop_children = [&state] {
        std::vector<GroupStop> stops;
        if (auto* forwards = state.try_get<ForwardState>()) stops = forward_group_stops(*forwards, std::nullopt);
        std::vector<ChatHandle> chats;
        if (auto* chat_state = state.try_get<ChatState>()) chats = chat_state->take_workspace(std::nullopt);
        for (auto& chat : chats) stops.push_back(chat_group_stop(*chat));
        stop_groups(stops, kWorkspaceChatGrace);
        // Dropping the chats closes their inputs.
    };
    return steps;
}

void shutdown_all_sessions(const ShutdownSteps& steps) {
    guarded(steps.save_scrollback);
    guarded(steps.stop_children);
}

bool shutdown_sessions(ShutdownSteps steps, std::chrono::milliseconds limit) {
    auto signal = std::make_shared<DoneSignal>();
    auto shared_steps = std::make_shared<ShutdownSteps>(std::move(steps));
    spawn([signal, shared_steps] {
        // Released however the routine ends, so the caller never waits past its end.
        struct Release {
            DoneSignal& signal;
            ~Release() {
                std::lock_guard lock(signal.mutex);
                signal.done = true;
                signal.cv.notify_all();
            }
        } release{*signal};
        shutdown_all_sessions(*shared_steps);
    }).detach();
    // A fixed end time rather than a duration, so early wake-ups don't lengthen the wait.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::unique_lock lock(signal->mutex);
    // A routine that finished before this point is seen through `done` at once, so its
    // notification cannot be missed.
    return signal->cv.wait_until(lock, deadline, [&] { return signal->done; });
}

bool shutdown_sessions(StateRegistry& state) { return shutdown_sessions(shutdown_steps(state)); }

}  // namespace caldrow
