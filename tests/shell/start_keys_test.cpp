/*
 * Checks how keys typed early reach a terminal as text. typed_text turns one key into the bytes to
 * send, or into nothing when the key isn't plain text. StartKeys uses a callback given to open:
 * take returns true when it has used up the event and false when the event should go its usual
 * way. Once a key of another kind, a refusal by the callback or stop has ended this, later presses
 * are no longer taken.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/start_keys.h"

namespace caldrow {
namespace {

// Without an explicit code the low byte of the key value stands in: a gives 0x61, Return (0xff0d)
// gives 0x0d. A press and its release built from the same key value thus share a hardware code, as
// they do on a keyboard.
GdkEventKey key_event(guint keyval, GdkEventType type = GDK_KEY_PRESS, guint state = 0, guint16 code = 0, bool modifier = false) {
    GdkEventKey event{};
    event.type = type;
    event.keyval = keyval;
    event.state = state;
    event.hardware_keycode = code ? code : static_cast<guint16>(keyval & 0xff);
    event.is_modifier = modifier;
    return event;
}

TEST(TypedText, IsWhatTheTerminalsViewWouldSend) {
    struct Case {
        guint keyval;
        guint state;
        std::optional<std::string> text;
    } cases[] = {
        {GDK_KEY_a, 0, "a"},
        {GDK_KEY_A, GDK_SHIFT_MASK, "A"},
        {GDK_KEY_colon, GDK_SHIFT_MASK, ":"},
        {GDK_KEY_eacute, 0, "\xc3\xa9"},
        {GDK_KEY_space, 0, " "},
        {GDK_KEY_Return, 0, "\r"},
        {GDK_KEY_KP_Enter, 0, "\r"},
        {GDK_KEY_Linefeed, 0, "\r"},
        {GDK_KEY_BackSpace, 0, "\x7f"},
        {GDK_KEY_Tab, 0, "\t"},
        {GDK_KEY_c, GDK_CONTROL_MASK, std::nullopt},
        {GDK_KEY_x, GDK_MOD1_MASK, std::nullopt},
        {GDK_KEY_Return, GDK_SUPER_MASK, std::nullopt},
        {GDK_KEY_Escape, 0, std::nullopt},
        {GDK_KEY_Delete, 0, std::nullopt},
        {GDK_KEY_Left, 0, std::nullopt},
        {GDK_KEY_F1, 0, std::nullopt},
        {GDK_KEY_dead_acute, 0, std::nullopt},
    };
    // Shift is allowed, since it is already part of the key value, but Control, Alt (MOD1) or
    // Super makes the result empty, even for Return. The three enter keys all send a carriage
    // return, and Backspace sends 0x7f, not 0x08.
    for (const auto& c : cases) {
        EXPECT_EQ(typed_text(c.keyval, static_cast<GdkModifierType>(c.state)), c.text) << std::hex << c.keyval;
    }
}

TEST(StartKeys, TextGoesToTheTerminalUntilAKeyOfAnotherKind) {
    std::vector<std::string> typed;
    StartKeys keys;
    EXPECT_FALSE(keys.take(key_event(GDK_KEY_a))) << "no terminal yet";
    // The callback's result says whether the terminal accepted the text.
    keys.open([&](std::string text) {
        typed.push_back(std::move(text));
        return true;
    });
    EXPECT_TRUE(keys.take(key_event(GDK_KEY_l)));
    // The release is used up together with its press but sends nothing, so "l" appears once in the
    // list below.
    EXPECT_TRUE(keys.take(key_event(GDK_KEY_l, GDK_KEY_RELEASE)));
    // Shift alone passes on, changing nothing.
    EXPECT_FALSE(keys.take(key_event(GDK_KEY_Shift_L, GDK_KEY_PRESS, 0, 50, true)));
    // Code 39 is given explicitly so that the release further down can be matched to this press,
    // even though a chord comes in between.
    EXPECT_TRUE(keys.take(key_event(GDK_KEY_S, GDK_KEY_PRESS, GDK_SHIFT_MASK, 39)));
    EXPECT_FALSE(keys.take(key_event(GDK_KEY_Shift_L, GDK_KEY_RELEASE, GDK_SHIFT_MASK, 50, true)));
    EXPECT_TRUE(keys.take(key_event(GDK_KEY_Return)));
    // A chord is the page's, and so is every key after it, its release included.
    EXPECT_FALSE(keys.take(key_event(GDK_KEY_k, GDK_KEY_PRESS, GDK_CONTROL_MASK)));
    EXPECT_FALSE(keys.take(key_event(GDK_KEY_x)));
    EXPECT_FALSE(keys.take(key_event(GDK_KEY_x, GDK_KEY_RELEASE)));
    // A key that went to the terminal before still has its release go there.
    EXPECT_TRUE(keys.take(key_event(GDK_KEY_S, GDK_KEY_RELEASE, GDK_SHIFT_MASK, 39)));
    // One entry for each accepted press; shift, the releases, the chord and the x after it add
    // nothing.
    EXPECT_EQ(typed, (std::vector<std::string>{"l", "S", "\r"}));
}

TEST(StartKeys, KeysTakeTheUsualWayOnceTheTerminalTakesNoMoreOrAfterAClick) {
    int accepted = 1;
    StartKeys keys;
    // Accepts as many texts as the counter says: with 1, the first call compares 1 > 0 and
    // accepts, the second compares 0 > 0 and refuses.
    keys.open([&](std::string) { return accepted-- > 0; });
    EXPECT_TRUE(keys.take(key_event(GDK_KEY_a)));
    EXPECT_FALSE(keys.take(key_event(GDK_KEY_b))) << "its view has taken the session over";
    // The callback would accept again from here on, so the refusal of c shows that one rejected
    // text ends the taking for good.
    accepted = 10;
    EXPECT_FALSE(keys.take(key_event(GDK_KEY_c)));

    StartKeys clicked;
    clicked.open([](std::string) { return true; });
    // stop has the same effect as a refusal, before a single key was typed.
    clicked.stop();
    EXPECT_FALSE(clicked.take(key_event(GDK_KEY_a)));
}

}  // namespace
}  // namespace caldrow
