#pragma once
// Shutdown: at exit and when the main window closes, the scrollback of every live terminal is
// saved, and every port forward and every agent chat is stopped, all of them together: TERM to
// every group at once, one shared grace, KILL to what remains. The caller waits at most the
// limit (3 s) and then goes on; what is still running when the process ends, the child watchdog
// ends.

#include <chrono>
#include <functional>

namespace caldrow {

class StateRegistry;

// The operations of one shutdown, in the order they run.
struct ShutdownSteps {
    std::function<void()> save_scrollback;
    std::function<void()> stop_children;
};

inline constexpr std::chrono::milliseconds kShutdownWait{3000};

// The steps over the managed state objects: save_all_scrollback (when both PtyState and
// ScrollbackStore are registered), then every running forward of ForwardState and every chat
// taken out of ChatState stopped with stop_groups and the chats' grace.
ShutdownSteps shutdown_steps(StateRegistry& state);

// The routine itself, on the calling thread: scrollback, then the children.
void shutdown_all_sessions(const ShutdownSteps& steps);

// Runs shutdown_all_sessions on a detached thread and waits for it until `limit` has passed on
// the monotonic clock. Answers whether the routine finished in time; if not, it goes on alone.
bool shutdown_sessions(ShutdownSteps steps, std::chrono::milliseconds limit = kShutdownWait);

bool shutdown_sessions(StateRegistry& state);

}  // namespace caldrow
