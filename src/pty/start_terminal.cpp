/*
 * Keeps one JSON record of the terminal to open first and starts that terminal's shell from it
 * before any view shows it. The start_terminal_set command checks and writes the record,
 * start_terminal_clear removes it, and open_start_terminal reads it back and spawns the session
 * with its output held. Until a view takes the session over, type_ahead_into accepts keys for it,
 * and show_start_grid decides when they may reach the shell. Code here that needs both locks takes
 * the PtyState mutex before the session's HeldOutput mutex, the order take_over_held_session uses
 * too.
 */
#include "pty/start_terminal.h"

#include <filesystem>
#include <utility>

#include "core/atomic_write.h"
#include "core/command.h"
#include "core/data_dir.h"
#include "core/data_file.h"
#include "core/state.h"
#include "pty/pty_state.h"
#include "pty/scrollback_store.h"
#include "pty/session.h"
#include "support/ids.h"
#include "support/json.h"
#include "support/strict_json.h"
#include "support/text.h"
#include "support/uuid.h"
#include "workspace/store.h"

namespace caldrow {

namespace {

constexpr std::size_t kMaxFileBytes = 8192;
// Used both when a page size is set and when it is read back, so a size that was accepted is not
// dropped on reading.
constexpr int kMaxViewSide = 100'000;

std::filesystem::path record_path() { return app_data_dir() / "start-terminal.json"; }

std::optional<std::uint16_t> grid_field(const Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_number_integer()) return std::nullopt;
    const auto value = it->get<long long>();
    // Checked before narrowing to 16 bits: 65616 would otherwise wrap round to a plausible 80.
    if (value < 1 || value > 1000) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

// A page's side in pixels, when the record has it.
std::optional<int> view_side(const Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_number_integer()) return std::nullopt;
    const auto value = it->get<long long>();
    if (value < 1 || value > kMaxViewSide) return std::nullopt;
    return static_cast<int>(value);
}

std::optional<std::string> id_field(const Json& object, const char* key) {
    auto it = object.find(key);
    // The type is tested first because get<std::string>() throws on a value that is not a string.
    if (it == object.end() || !it->is_string() || !is_valid_id(it->get<std::string>())) return std::nullopt;
    return it->get<std::string>();
}

std::optional<std::string> read_record_id() {
    auto text = read_remade_data_file(record_path(), kMaxFileBytes);
    if (!text) return std::nullopt;
    auto terminal = parse_start_terminal(*text);
    return terminal ? std::optional(terminal->id) : std::nullopt;
}

// Ends every session still waiting for its view but `keep`: the page opens on another terminal.
void end_held_sessions_but(PtyState& ptys, const std::string& keep) {
    std::lock_guard lock(ptys.mutex);
    for (auto it = ptys.sessions.begin(); it != ptys.sessions.end();) {
        // Taken before the kill, which erases `it` from the map; the map's other iterators stay
        // valid.
        auto next = std::next(it);
        if (it->first != keep && it->second.held) {
            bool waiting = false;
            {
                std::lock_guard held_lock(it->second.held->mutex);
                // Also true for a session held for the next page, so such a session ends here too
                // unless it is `keep`.
                waiting = it->second.held->held;
            }
            // The HeldOutput lock is released by now: the kill may drop the last owner of that
            // object, and with it the mutex. The PtyState lock stays held, as the erase in
            // kill_pty_session needs it.
            if (waiting) kill_pty_session(ptys, it);
        }
        it = next;
    }
}

Result<void> start_terminal_set(PtyState& ptys, std::string id, std::string workspaceId, std::optional<std::string> cwd,
                                std::uint16_t cols, std::uint16_t rows, bool launchToken, std::optional<int> viewWidth,
                                std::optional<int> viewHeight) {
    // All checks come before the first effect, so a refused call ends no session and leaves the
    // record as it was.
    if (!is_valid_id(id)) return fail("invalid session id: " + id);
    if (!is_valid_id(workspaceId)) return fail("invalid workspace id: " + workspaceId);
    // Dumping JSON throws on a string that is not valid UTF-8.
    if (cwd && !is_valid_utf8(*cwd)) return fail("the folder is not valid UTF-8");
    if (cols < 1 || rows < 1 || cols > 1000 || rows > 1000) return fail("invalid terminal size");
    std::optional<ViewSize> view;
    // The page size is optional, but only as a whole: one side without the other is refused.
    if (viewWidth || viewHeight) {
        if (!viewWidth || !viewHeight || *viewWidth < 1 || *viewHeight < 1 || *viewWidth > kMaxViewSide ||
            *viewHeight > kMaxViewSide) {
            return fail("invalid page size");
        }
        view = ViewSize{*viewWidth, *viewHeight};
    }
    end_held_sessions_but(ptys, id);
    return write_file_atomic(record_path(), start_terminal_json({id, workspaceId, cwd, cols, rows, launchToken, view}), 0600);
}

Result<void> start_terminal_clear(std::string id) {
    // A record that names another terminal stays, so a late clear for an old terminal can't remove
    // its successor's. No readable record counts as success.
    if (read_record_id() != id) return {};
    std::error_code ec;
    // A file that is already gone sets no error here.
    std::filesystem::remove(record_path(), ec);
    if (ec) return fail_os(ec.value());
    return {};
}

}  // namespace

std::optional<StartTerminal> parse_start_terminal(std::string_view text) {
    auto json = parse_strict(text);
    if (!json || !json->is_object()) return std::nullopt;
    StartTerminal terminal;
    auto id = id_field(*json, "id");
    auto workspace_id = id_field(*json, "workspaceId");
    auto cols = grid_field(*json, "cols");
    auto rows = grid_field(*json, "rows");
    // These four are required. The fields below are optional, and a value of the wrong type there
    // counts as absent instead of spoiling the record.
    if (!id || !workspace_id || !cols || !rows) return std::nullopt;
    terminal.id = *id;
    terminal.workspace_id = *workspace_id;
    terminal.cols = *cols;
    terminal.rows = *rows;
    auto token = json->find("launchToken");
    terminal.launch_token = token != json->end() && token->is_boolean() && token->get<bool>();
    if (auto cwd = json->find("cwd"); cwd != json->end() && cwd->is_string()) terminal.cwd = cwd->get<std::string>();
    auto view_width = view_side(*json, "viewWidth");
    auto view_height = view_side(*json, "viewHeight");
    // One side alone is dropped, the same pairing start_terminal_set demands.
    if (view_width && view_height) terminal.view = ViewSize{*view_width, *view_height};
    return terminal;
}

std::string start_terminal_json(const StartTerminal& terminal) {
    Json json = Json::object();
    json["id"] = terminal.id;
    json["workspaceId"] = terminal.workspace_id;
    // An absent folder is written as null, which parse_start_terminal skips because it is not a
    // string; an absent page size leaves its keys out.
    json["cwd"] = terminal.cwd ? Json(*terminal.cwd) : Json();
    json["cols"] = terminal.cols;
    json["rows"] = terminal.rows;
    json["launchToken"] = terminal.launch_token;
    if (terminal.view) {
        json["viewWidth"] = terminal.view->width;
        json["viewHeight"] = terminal.view->height;
    }
    return json.dump(2) + "\n";
}

std::optional<StartTerminal> open_start_terminal(StateRegistry& state, Emitter& events) {
    auto text = read_remade_data_file(record_path(), kMaxFileBytes);
    if (!text) return std::nullopt;
    auto terminal = parse_start_terminal(*text);
    if (!terminal) return std::nullopt;
    auto workspace = find_workspace(state.get<WorkspaceStore>(), terminal->workspace_id);
    if (!workspace) return std::nullopt;
    // Read before the new shell writes any: the view replays the last run's output above it.
    auto& scrollback = state.get<ScrollbackStore>();
    seed_session_scrollback(scrollback, terminal->id);
    // The order follows SpawnRequest's fields: columns before rows, no argument vector, so a shell
    // is started, and hold_output last. The record stores only whether a launch token is wanted;
    // the token itself is made new for each start.
    SpawnRequest request{terminal->id, terminal->cols, terminal->rows, terminal->workspace_id, terminal->cwd,
                         std::nullopt, terminal->launch_token ? std::optional(uuid_v4_simple()) : std::nullopt, true};
    if (!spawn_pty_session(state.get<PtyState>(), scrollback, events, request, workspace)) return std::nullopt;
    return terminal;
}

// False means that none of the text was taken: no such session, a view already has it, there is no
// room, or the queue refused it.
bool type_ahead_into(PtyState& ptys, const std::string& id, std::string text) {
    std::lock_guard lock(ptys.mutex);
    auto it = ptys.sessions.find(id);
    if (it == ptys.sessions.end() || !it->second.held) return false;
    HeldOutput& held = *it->second.held;
    std::lock_guard held_lock(held.mutex);
    if (!held.held) return false;
    // Once the grid is shown, keys skip the buffer; show_start_grid has already sent the earlier
    // ones, so the typing order holds.
    if (held.grid_shown) return it->second.input->push(std::move(text));
    // Text that doesn't fit is refused whole, and the keys kept before it stay.
    if (held.keys.size() + text.size() > kHeldKeysCapacity) return false;
    held.keys += text;
    return true;
}

void show_start_grid(PtyState& ptys, const std::string& id) {
    std::lock_guard lock(ptys.mutex);
    auto it = ptys.sessions.find(id);
    if (it == ptys.sessions.end() || !it->second.held) return;
    HeldOutput& held = *it->second.held;
    std::lock_guard held_lock(held.mutex);
    if (!held.held || held.grid_shown) return;
    // Flag and hand-over happen under one lock, so a key typed at this moment can't overtake the
    // waiting ones. The exchange empties the buffer, which keeps take_over_held_session from
    // sending the same keys again.
    held.grid_shown = true;
    if (!held.keys.empty()) (void)it->second.input->push(std::exchange(held.keys, {}));
}

void register_start_terminal_commands(Dispatcher& dispatcher) {
    // The names stand in the order of start_terminal_set's parameters, so the two lists have to
    // change together.
    sync_command(dispatcher, "start_terminal_set",
                 {"id", "workspaceId", "cwd", "cols", "rows", "launchToken", "viewWidth", "viewHeight"}, start_terminal_set);
    sync_command(dispatcher, "start_terminal_clear", {"id"}, start_terminal_clear);
}

}  // namespace caldrow
