/*
 * Checks the queue that keeps key events while the page can't take them yet. A new KeysAhead
 * starts out holding; release hands the kept events to a callback in the order they came and ends
 * the holding, and rearm starts it again for the next document. The tests tell events apart by key
 * value alone.
 */
#include <gtest/gtest.h>

#include <vector>

#include "shell/keys_ahead.h"

namespace caldrow {
namespace {

// A key event of its own, as the window's handler copies it.
GdkEvent* key(guint keyval, GdkEventType type = GDK_KEY_PRESS) {
    // gdk_event_new clears the other fields, so a test that depends on the state, time or hardware
    // code has to set them itself.
    GdkEvent* event = gdk_event_new(type);
    event->key.keyval = keyval;
    return event;
}

std::vector<guint> release_all(KeysAhead& keys) {
    std::vector<guint> delivered;
    // The key value is copied out during the callback, so the events needn't outlive it.
    keys.release([&](GdkEvent* event) { delivered.push_back(event->key.keyval); });
    return delivered;
}

TEST(KeysAhead, HoldsKeysUntilThePageHasLoadedThenHandsThemOverInOrderOnce) {
    KeysAhead keys;
    for (guint keyval : {GDK_KEY_e, GDK_KEY_c, GDK_KEY_h, GDK_KEY_Return}) {
        EXPECT_TRUE(keys.holding());
        keys.hold(key(keyval));
    }
    // Releases are kept like presses, which is why Return stands twice at the end of the expected
    // list.
    keys.hold(key(GDK_KEY_Return, GDK_KEY_RELEASE));
    EXPECT_EQ(release_all(keys), (std::vector<guint>{GDK_KEY_e, GDK_KEY_c, GDK_KEY_h, GDK_KEY_Return, GDK_KEY_Return}));
    // Loaded: keys pass, and nothing is handed over twice.
    EXPECT_FALSE(keys.holding());
    EXPECT_TRUE(release_all(keys).empty());
}

TEST(KeysAhead, HoldsAgainWhileANewDocumentLoads) {
    KeysAhead keys;
    // Releasing an empty queue is allowed and calls nothing. The page may finish loading before a
    // key is pressed.
    EXPECT_TRUE(release_all(keys).empty());
    keys.rearm();
    EXPECT_TRUE(keys.holding());
    keys.hold(key(GDK_KEY_x));
    EXPECT_EQ(release_all(keys), (std::vector<guint>{GDK_KEY_x}));
}

}  // namespace
}  // namespace caldrow
