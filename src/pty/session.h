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
};

// Opens the pseudo-terminal, starts the child in the workspace's environment (`workspace` is the
// record of request.workspace_id, or nothing when there is none) and starts the session's threads.
Result<void> spawn_pty_session(PtyState& ptys, ScrollbackStore& scrollback, Emitter& events,
                               const SpawnRequest& request, const std::optional<Workspace>& workspace);

// Whether `token` may be handed to a shell: 32 lower-case hexadecimal digits.
bool is_valid_launch_token(std::string_view token);

// The spawn serial the next session will take.
std::uint64_t peek_spawn_serial();

// What deleting a workspace does to its terminals: each session of that workspace is removed,
// its child killed and the session closed, one PtyState lock per session. Scrollback stays.
void close_workspace_terminals(PtyState& ptys, std::string_view workspace_id);

}  // namespace caldrow
