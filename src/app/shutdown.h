#pragma once
// Shutdown: at exit and when the main window closes, the scrollback of every live terminal is
// saved, every port forward stopped and every agent chat stopped (the chats of different
// workspaces in parallel). The caller waits at most the limit (3 s) and then goes on.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace caldrow {

class StateRegistry;

// The operations of one shutdown, in the order they run.
struct ShutdownSteps {
    std::function<void()> save_scrollback;
    std::function<void()> stop_forwards;
    std::function<std::vector<std::string>()> workspace_ids;
    // Stops the chats of one workspace, or every chat still running with nothing.
    std::function<void(std::optional<std::string>)> stop_chats;
};

inline constexpr std::chrono::milliseconds kShutdownWait{3000};

// The steps over the managed state objects: save_all_scrollback (when both PtyState and
// ScrollbackStore are registered), stop_forwards, list_workspaces_sorted, stop_workspace_chats.
ShutdownSteps shutdown_steps(StateRegistry& state);

// The routine itself, on the calling thread: scrollback, forwards, one thread per workspace
// stopping its chats (all joined), then the chats that remain.
void shutdown_all_sessions(const ShutdownSteps& steps);

// Runs shutdown_all_sessions on a detached thread and waits for it until `limit` has passed on
// the monotonic clock. Answers whether the routine finished in time; if not, it goes on alone.
bool shutdown_sessions(ShutdownSteps steps, std::chrono::milliseconds limit = kShutdownWait);

bool shutdown_sessions(StateRegistry& state);

}  // namespace caldrow
