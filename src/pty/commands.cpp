#include "pty/commands.h"

#include "claude_shared/socket_dirs.h"
#include "core/command.h"
#include "proc/foreground.h"
#include "proc/process_info.h"
#include "pty/pty_state.h"
#include "pty/scrollback_store.h"
#include "pty/session.h"
#include "pty/shell_history.h"
#include "support/ids.h"
#include "support/json_or_null.h"
#include "workspace/store.h"
#include "workspace/teardown.h"

namespace caldrow {
namespace {

Result<Json> pty_create(PtyState& ptys, WorkspaceStore& store, ScrollbackStore& scrollback, Emitter& events,
                        std::string id, std::uint16_t cols, std::uint16_t rows,
                        std::optional<std::string> workspaceId, std::optional<std::string> cwd,
                        std::optional<std::vector<std::string>> argv, std::optional<std::string> launchToken) {
    // The view draws what follows at this grid, the output a session held for it included.
    scrollback.set_grid(id, {cols, rows});
    // A session no view shows yet is taken over by this one, with the launch token its shell has:
    // the terminal a start opens on, started before its view, and one that ran on while the page's
    // process was replaced.
    const ViewOfSession view{argv.has_value(), launchToken.has_value(), cols, rows};
    if (auto taken = take_over_held_session(ptys, scrollback, events, id, workspaceId, view)) {
        Json answer{{"launchToken", taken->launch_token ? Json(*taken->launch_token) : Json()}};
        if (taken->resumed) answer["resumed"] = true;
        return answer;
    }
    {
        std::lock_guard lock(ptys.mutex);
        if (ptys.sessions.contains(id)) return fail("session already exists: " + id);
    }
    if (workspaceId && !is_valid_id(*workspaceId)) return fail("invalid workspace id: " + *workspaceId);
    std::optional<Workspace> workspace;
    if (workspaceId) workspace = find_workspace(store, *workspaceId);
    SpawnRequest request{std::move(id), cols, rows, std::move(workspaceId), std::move(cwd), std::move(argv),
                         std::move(launchToken)};
    if (auto spawned = spawn_pty_session(ptys, scrollback, events, request, workspace); !spawned) {
        return std::unexpected(spawned.error());
    }
    return Json();
}

Result<void> queue_pty_input(PtyState& ptys, const std::string& id, std::string bytes) {
    std::lock_guard lock(ptys.mutex);
    auto it = ptys.sessions.find(id);
    if (it == ptys.sessions.end()) return fail("unknown pty session: " + id);
    if (!it->second.input->push(std::move(bytes))) return fail("pty session closed: " + id);
    return {};
}

Result<void> pty_write(PtyState& ptys, std::string id, std::string data) {
    return queue_pty_input(ptys, id, std::move(data));
}

Result<void> pty_write_bytes(PtyState& ptys, std::string id, std::vector<std::uint8_t> data) {
    return queue_pty_input(ptys, id, std::string(data.begin(), data.end()));
}

Result<void> pty_ack(PtyState& ptys, std::string id, std::uint64_t bytes) {
    std::lock_guard lock(ptys.mutex);
    auto it = ptys.sessions.find(id);
    if (it == ptys.sessions.end()) return {};
    FlowGate& gate = *it->second.gate;
    bool wake = false;
    {
        std::lock_guard gate_lock(gate.mutex);
        gate.unacked = bytes > gate.unacked ? 0 : gate.unacked - bytes;
        wake = gate.unacked <= kFlowLowMark;
    }
    if (wake) gate.wake.notify_all();
    return {};
}

Result<void> pty_on_screen(PtyState& ptys, std::string id, bool shown) {
    std::lock_guard lock(ptys.mutex);
    auto it = ptys.sessions.find(id);
    if (it == ptys.sessions.end()) return fail("unknown pty session: " + id);
    it->second.gate->out_of_sight.store(!shown, std::memory_order_relaxed);
    return {};
}

Result<void> pty_resize(PtyState& ptys, ScrollbackStore& scrollback, std::string id, std::uint16_t cols, std::uint16_t rows) {
    std::lock_guard lock(ptys.mutex);
    auto it = ptys.sessions.find(id);
    if (it == ptys.sessions.end()) return fail("unknown pty session: " + id);
    if (auto resized = it->second.master->resize(rows, cols); !resized) return resized;
    // The view has rewrapped what it shows: so will a replay, at the same place in the output.
    scrollback.set_grid(id, {cols, rows});
    return {};
}

// A view that replaces a session left running before a reload keeps its scrollback: it has just
// replayed it, and the new session's output follows it in the same ring.
Result<void> pty_kill(PtyState& ptys, ScrollbackStore& scrollback, std::string id, std::optional<bool> keepScrollback) {
    std::lock_guard lock(ptys.mutex);
    auto it = ptys.sessions.find(id);
    if (it != ptys.sessions.end()) kill_pty_session(ptys, it);
    if (keepScrollback.value_or(false)) return {};
    scrollback.remove(id);
    std::error_code ignored;
    std::filesystem::remove(scrollback_path(id), ignored);
    return {};
}

// The shell's working folder, which Linux can tell; null for an unknown session.
Result<Json> pty_cwd(PtyState& ptys, std::string id) {
    std::optional<pid_t> pid;
    {
        std::lock_guard lock(ptys.mutex);
        auto it = ptys.sessions.find(id);
        if (it != ptys.sessions.end()) pid = it->second.child->pid();
    }
    if (!pid) return Json();
    return json_or_null(process_cwd(*pid));
}

Result<Json> pty_foreground(PtyState& ptys, std::string id) {
    std::optional<pid_t> group;
    std::optional<pid_t> shell;
    {
        std::lock_guard lock(ptys.mutex);
        auto it = ptys.sessions.find(id);
        if (it == ptys.sessions.end()) return fail("unknown pty session: " + id);
        group = it->second.master->foreground_group();
        shell = it->second.child->pid();
    }
    return offload([group, shell]() -> Result<Json> {
        auto found = describe_foreground(group, shell);
        return found ? Json(*found) : Json();
    });
}

Result<void> pty_save_scrollback(ScrollbackStore& scrollback, std::string id) {
    return save_session_scrollback(scrollback, id);
}

Result<void> pty_clear_scrollback(ScrollbackStore& scrollback, std::string id, std::optional<std::string> kept) {
    return clear_session_scrollback(scrollback, id, kept.value_or(""));
}

// A session that ran on while its page was replaced is shown as it is: its ring, without the seam
// that ends an earlier run's modes, since its program still has them (an editor on the alternate
// screen, mouse reporting).
Result<std::vector<std::uint8_t>> pty_load_scrollback(PtyState& ptys, ScrollbackStore& scrollback, std::string id) {
    const std::string bytes = held_for_next_page(ptys, id) ? scrollback.copy(id).value_or("") : load_session_scrollback(scrollback, id);
    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

Result<void> scrollback_prune(std::vector<std::string> alive) {
    prune_scrollback_files(alive);
    return {};
}

Result<Json> shell_history(WorkspaceStore& store) {
    std::vector<HistorySource> sources;
    for (const auto& workspace : list_workspaces_sorted(store)) {
        sources.push_back({workspace.id, workspace_home_dir(workspace.id)});
    }
    return offload([sources = std::move(sources)]() -> Result<Json> {
        Json out = Json::array();
        for (const auto& entry : read_shell_history(sources)) out.push_back(entry);
        return out;
    });
}

}  // namespace

void register_pty_commands(Dispatcher& dispatcher) {
    // Deleting a workspace closes its terminals and removes their socket folders; shutdown closes
    // none (it only saves scrollback).
    install_terminal_closer([](StateRegistry& state, const std::optional<std::string>& workspace_id) {
        if (!workspace_id) return;
        close_workspace_terminals(state.get<PtyState>(), *workspace_id);
        remove_workspace_socket_dirs(*workspace_id);
    });
    sync_command(dispatcher, "pty_create", {"id", "cols", "rows", "workspaceId", "cwd", "argv", "launchToken"},
                 pty_create);
    sync_command(dispatcher, "pty_write", {"id", "data"}, pty_write);
    sync_command(dispatcher, "pty_write_bytes", {"id", "data"}, pty_write_bytes);
    sync_command(dispatcher, "pty_ack", {"id", "bytes"}, pty_ack);
    sync_command(dispatcher, "pty_resize", {"id", "cols", "rows"}, pty_resize);
    sync_command(dispatcher, "pty_on_screen", {"id", "shown"}, pty_on_screen);
    sync_command(dispatcher, "pty_kill", {"id", "keepScrollback"}, pty_kill);
    sync_command(dispatcher, "pty_cwd", {"id"}, pty_cwd);
    async_command(dispatcher, "pty_foreground", {"id"}, pty_foreground);
    sync_command(dispatcher, "pty_save_scrollback", {"id"}, pty_save_scrollback);
    sync_command(dispatcher, "pty_load_scrollback", {"id"}, pty_load_scrollback);
    sync_command(dispatcher, "pty_clear_scrollback", {"id", "kept"}, pty_clear_scrollback);
    sync_command(dispatcher, "scrollback_prune", {"alive"}, scrollback_prune);
    async_command(dispatcher, "shell_history", {}, shell_history);
}

}  // namespace caldrow
