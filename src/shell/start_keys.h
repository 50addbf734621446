#pragma once
// Keys typed before the page shows the terminal the window opens on (pty/start_terminal.h) go
// straight to that terminal's shell, as its view would send them: a character as itself, Enter,
// Backspace and Tab as a terminal's keys, so a command typed as the window appears runs without
// waiting for the page. A key of any other kind (a chord, an arrow, Escape) or a click means the
// user wants something of the page: from then on keys take their usual way (keys_ahead.h), as they
// do once the terminal's view has taken its session over.

#include <gdk/gdk.h>

#include <functional>
#include <optional>
#include <set>
#include <string>

namespace caldrow {

// What a key press with `keyval` and `state` sends to a terminal as typed text, or nothing for a key
// of another kind.
std::optional<std::string> typed_text(guint keyval, GdkModifierType state);

class StartKeys {
public:
    // Keys go to `type` from now on, while it answers true.
    void open(std::function<bool(std::string)> type);
    // The terminal's grid is the one the window shows once the web view is `width` by `height`:
    // `shown` is called the first time it is (view_allocated).
    void await_view(int width, int height, std::function<void()> shown);
    void view_allocated(int width, int height);
    // Whether the key event went to the terminal; the caller then stops it.
    bool take(const GdkEventKey& key);
    // Keys take their usual way from now on.
    void stop() { type_ = nullptr; }

private:
    std::function<bool(std::string)> type_;
    std::set<guint16> pressed_;  // keys whose press went to the terminal: their releases go too
    int view_width_ = 0;
    int view_height_ = 0;
    std::function<void()> shown_;
};

}  // namespace caldrow
