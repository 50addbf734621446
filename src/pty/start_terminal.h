#pragma once
// The terminal a start opens on. A terminal's shell starts when its view asks for it, and the view
// of the terminal a window opens on comes up only once the web view, the page and its stores have
// started: about a second after launch, and keys typed as the window appeared waited that long to
// run. So the page names the plain shell terminal its window shows with the keyboard whenever that
// changes (start_terminal_set, start_terminal_clear), the next start spawns that terminal's shell as
// the program starts, before the window exists, and keys typed before the page can place them go
// straight to it. Its output is kept until the terminal's view comes and takes the session over
// (pty_create with its id), everything it printed meanwhile included.
//
// A key must reach the shell at the grid the window shows, or the line it is part of wraps at a
// width the user never sees. The record keeps the size of the page its grid was fitted in: keys
// typed ahead wait, in order, until the window's web view is known to have that size again
// (show_start_grid) or the view takes the session over at the grid it fitted, and only then reach
// the shell.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace caldrow {

class Dispatcher;
class Emitter;
class StateRegistry;
struct PtyState;

// The size of the window's page, in the web view's own (CSS) pixels.
struct ViewSize {
    int width = 0;
    int height = 0;

    bool operator==(const ViewSize&) const = default;
};

struct StartTerminal {
    std::string id;
    std::string workspace_id;
    std::optional<std::string> cwd;
    std::uint16_t cols = 80;
    std::uint16_t rows = 24;
    // Its shell is started with a launch token, as the page starts every shell while typing an
    // agent's name opens its chat.
    bool launch_token = false;
    // The page's size when the grid was fitted; nothing in a record that doesn't say.
    std::optional<ViewSize> view;
};

// The record as the file keeps it; nothing for a damaged or foreign one.
std::optional<StartTerminal> parse_start_terminal(std::string_view text);
std::string start_terminal_json(const StartTerminal& terminal);

// Spawns the recorded terminal's shell, its output held for its view; answers its record, or
// nothing when no terminal is recorded, its workspace is gone or the shell could not start.
std::optional<StartTerminal> open_start_terminal(StateRegistry& state, Emitter& events);

// Types `text` into terminal `id` while its output is still held (its view has not come): at once
// once its grid is shown, else kept for then. Answers whether it took the text.
bool type_ahead_into(PtyState& ptys, const std::string& id, std::string text);

// The window shows terminal `id` at the grid its shell started with: what was typed ahead goes to
// the shell now, and the next keys at once.
void show_start_grid(PtyState& ptys, const std::string& id);

void register_start_terminal_commands(Dispatcher& dispatcher);

}  // namespace caldrow
