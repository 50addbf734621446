/*
 * Keeps the menu and the global shortcut free of toolkit calls: the functions only map values to
 * values, and no state is held between calls. The labels and shortcuts come back as views of
 * string literals, so a caller may keep them for as long as the program runs.
 */
#include "app/menu.h"

namespace caldrow {

std::vector<Submenu> build_menu(std::string_view app_name) {
    using enum MenuItem;
    // The title is copied into a string of its own, so the menu does not depend on the text behind
    // `app_name` afterwards.
    return {
        {std::string(app_name), {about, separator, preferences, separator, quit}},
        {"Edit", {undo, redo, separator, cut, copy, paste, select_all}},
        {"Window", {minimize, separator, toggle_fullscreen}},
    };
}

std::string_view menu_item_label(MenuItem item) {
    // There is no default here, so a compiler that checks switches over enums can point out a new
    // item that has no label.
    switch (item) {
        case MenuItem::separator: return "";
        case MenuItem::about: return "About";
        case MenuItem::preferences: return "Preferences";
        case MenuItem::quit: return "Quit";
        case MenuItem::undo: return "Undo";
        case MenuItem::redo: return "Redo";
        case MenuItem::cut: return "Cut";
        case MenuItem::copy: return "Copy";
        case MenuItem::paste: return "Paste";
        case MenuItem::select_all: return "Select All";
        case MenuItem::minimize: return "Minimize";
        case MenuItem::toggle_fullscreen: return "Toggle Full Screen";
    }
    return "";
}

std::string_view menu_item_shortcut(MenuItem item) {
    switch (item) {
        case MenuItem::preferences: return "Ctrl+Shift+,";
        case MenuItem::quit: return "Ctrl+Shift+Q";
        default: return "";
    }
}

// The release of the keys is ignored, so one press acts once. With `visible` unknown and `focused`
// true the answer is hide; with `visible` true and `focused` unknown it is show, which brings a
// window lying behind others forward.
ShortcutAction on_global_shortcut(bool pressed, std::string_view reported,
                                  std::optional<bool> visible, std::optional<bool> focused) {
    if (!pressed || reported != kGlobalShortcut) return ShortcutAction::none;
    if (visible.value_or(true) && focused.value_or(false)) return ShortcutAction::hide;
    return ShortcutAction::show;
}

}  // namespace caldrow
