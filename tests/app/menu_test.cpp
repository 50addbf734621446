/*
 * Checks the menu as plain data (submenu titles, order of items, labels and shortcut texts) and
 * the decision taken when the global shortcut fires. Both are asked through functions that take
 * values and return values, so the tests create no window.
 */
#include <gtest/gtest.h>

#include "app/menu.h"

namespace caldrow {
namespace {

TEST(Menu, ApplicationEditAndWindowSubmenusInOrder) {
    using enum MenuItem;
    const auto menu = build_menu("Caldrow");
    // Asserted rather than expected, because the indexing below would read past the end of a
    // shorter menu.
    ASSERT_EQ(menu.size(), 3u);
    EXPECT_EQ(menu[0].title, "Caldrow");
    EXPECT_EQ(menu[0].items, (std::vector<MenuItem>{about, separator, preferences, separator, quit}));
    EXPECT_EQ(menu[1].title, "Edit");
    EXPECT_EQ(menu[1].items, (std::vector<MenuItem>{undo, redo, separator, cut, copy, paste, select_all}));
    EXPECT_EQ(menu[2].title, "Window");
    EXPECT_EQ(menu[2].items, (std::vector<MenuItem>{minimize, separator, toggle_fullscreen}));
}

TEST(Menu, LabelsHaveNoMnemonics) {
    // A mnemonic would make Alt+<letter> open the menu instead of reaching a terminal.
    for (const auto& submenu : build_menu("Caldrow")) {
        for (MenuItem item : submenu.items) {
            // The underscore is the mnemonic mark looked for. Separators are items too, so their
            // label is held to the same rule.
            EXPECT_EQ(menu_item_label(item).find('_'), std::string_view::npos);
        }
    }
}

TEST(Menu, ShowsForPreferencesAndQuitOnlyTheChordsThatWorkInAFocusedTerminalToo) {
    using enum MenuItem;
    EXPECT_EQ(menu_item_label(preferences), "Preferences");
    // Ctrl+, and Ctrl+Q are the terminal's there; the page's key map gives these everywhere.
    EXPECT_EQ(menu_item_shortcut(preferences), "Ctrl+Shift+,");
    EXPECT_EQ(menu_item_shortcut(quit), "Ctrl+Shift+Q");
    for (MenuItem item : {about, undo, redo, cut, copy, paste, select_all, minimize, toggle_fullscreen}) {
        EXPECT_EQ(menu_item_shortcut(item), "") << menu_item_label(item);
    }
}

TEST(GlobalShortcut, HidesOnlyAVisibleFocusedWindowAndShowsOtherwise) {
    // Hiding takes a press of kGlobalShortcut, a window known to have the focus and one not known
    // to be invisible. A press that lacks one of the last two shows the window, and a release or
    // another key does nothing.
    struct Case {
        bool pressed;
        std::string_view key;
        std::optional<bool> visible, focused;
        ShortcutAction expected;
    };
    const Case cases[] = {
        {true, kGlobalShortcut, true, true, ShortcutAction::hide},
        {true, kGlobalShortcut, true, false, ShortcutAction::show},  // behind another program
        {true, kGlobalShortcut, false, false, ShortcutAction::show},  // hidden
        {true, kGlobalShortcut, std::nullopt, true, ShortcutAction::hide},  // unknown counts as visible
        {true, kGlobalShortcut, true, std::nullopt, ShortcutAction::show},  // unknown focus: show
        {false, kGlobalShortcut, true, true, ShortcutAction::none},  // release
        {true, "<Primary>grave", true, true, ShortcutAction::none},  // another combination
    };
    for (const auto& c : cases) {
        EXPECT_EQ(on_global_shortcut(c.pressed, c.key, c.visible, c.focused), c.expected)
            << c.key << " pressed=" << c.pressed;
    }
}

}  // namespace
}  // namespace caldrow
