#pragma once
// The application menu and the global shortcut, as data: the shell turns them into a GTK menu
// bar and a key grab. Items are the platform's standard items, Preferences among them.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace caldrow {

enum class MenuItem {
    separator,
    about,
    preferences,
    quit,
    undo,
    redo,
    cut,
    copy,
    paste,
    select_all,
    minimize,
    toggle_fullscreen,
};

struct Submenu {
    std::string title;
    std::vector<MenuItem> items;
};

// The menu bar: the application submenu (titled `app_name`), "Edit" and "Window". The macOS
// items without a meaning here (Services, Hide, Hide Others, Show All) are left out, along with
// the separators that only framed them.
std::vector<Submenu> build_menu(std::string_view app_name);

// The item's title as the desktop shows it.
std::string_view menu_item_label(MenuItem item);

// The shortcut shown beside an item ("Ctrl+Shift+Q"), or nothing. Only shown: the page hears the
// keys, so that a focused terminal keeps its own. Shown as the page's key map shows it
// (web/src/lib/keymap.ts): the chord that works everywhere, a focused terminal included, where the
// plain Ctrl+Q and Ctrl+, are the terminal's.
std::string_view menu_item_shortcut(MenuItem item);

// The global shortcut: Ctrl+Shift+` in the key-binding library's notation.
inline constexpr std::string_view kGlobalShortcut = "<Primary><Shift>grave";

enum class ShortcutAction { none, hide, show };

// What a reported shortcut does to the main window. `visible` is nothing when it cannot be
// told (taken as visible); `focused` nothing when it cannot be told (taken as not focused).
ShortcutAction on_global_shortcut(bool pressed, std::string_view reported,
                                  std::optional<bool> visible, std::optional<bool> focused);

}  // namespace caldrow
