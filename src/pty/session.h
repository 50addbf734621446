#pragma once
// Starting and ending terminal sessions: the body of pty_create, the reader and writer threads'
// start, and closing every terminal of a workspace.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.h"
#include "workspace/record.h"

namespace caldrow {

struct PtyState;
class ScrollbackStore;
class Emitter;

struct SpawnRequest {
    std::string id;
    std::uint16_t cols = 80;
    std::uint16_t rows = 24;
    std::optional<std::string> workspace_id;
    std::optional<std::string> cwd;
    std::optional<std::vector<std::string>> argv;
    std::optional<std::string> launch_token;
    // Started before any view shows it: its output is kept until take_over_held_session.
    bool hold_output = false;
};

// Opens the pseudo-terminal, starts the child in the workspace's environment (`workspace` is the
// record of request.workspace_id, or nothing when there is none) and starts the session's threads.
Result<void> spawn_pty_session(PtyState& ptys, ScrollbackStore& scrollback, Emitter& events,
                               const SpawnRequest& request, const std::optional<Workspace>& workspace);

struct TakenOver {
    std::optional<std::string> launch_token;  // the one the shell was started with
    // The session ran on under a page whose process died: its program is running, not starting.
    bool resumed = false;
};

// The view that asks for a session: the kind of session it would start and the grid it shows.
struct ViewOfSession {
    bool by_argv = false;
    bool with_launch_token = false;
    std::uint16_t cols = 80;
    std::uint16_t rows = 24;
};

// Hands a held session (pty_state.h) to the view that now shows it, when `id` names one of
// `workspace_id`: the terminal takes the view's grid, keys typed ahead and still waiting for it go
// to the shell, the output kept so far goes out as one "pty-data" event and the rest as it comes.
// A start's shell goes only to a view of its kind (a shell, started with a launch token or not as
// `view` says); a session held for the next page goes to whichever view of it comes, its
// program told to draw its screen again. Answers nothing when it did not; a session a view
// already shows is left alone.
std::optional<TakenOver> take_over_held_session(PtyState& ptys, ScrollbackStore& scrollback, Emitter& events,
                                                const std::string& id, const std::optional<std::string>& workspace_id,
                                                const ViewOfSession& view);

// The page's web process died: no page shows the terminals now, and a crash is not the user's
// choice to end what runs in them. Every session a view showed keeps its output from here on for
// the view of the page loaded in its place, which takes it over as it runs (its ring holds what
// the gone page was shown). Answers how many sessions it held.
std::size_t hold_sessions_for_next_page(PtyState& ptys);

// Whether session `id` runs on for the next page's view and none has taken it over yet.
bool held_for_next_page(PtyState& ptys, const std::string& id);

// Whether `token` may be handed to a shell: 32 lower-case hexadecimal digits.
bool is_valid_launch_token(std::string_view token);

// The spawn serial the next session will take.
std::uint64_t peek_spawn_serial();

// What deleting a workspace does to its terminals: each session of that workspace is removed,
// its child killed and the session closed, one PtyState lock per session. Scrollback stays.
void close_workspace_terminals(PtyState& ptys, std::string_view workspace_id);

}  // namespace caldrow
