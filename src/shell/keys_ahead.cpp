#include "shell/keys_ahead.h"

namespace caldrow {

KeysAhead::~KeysAhead() {
    for (GdkEvent* event : held_) gdk_event_free(event);
}

void KeysAhead::release(const std::function<void(GdkEvent*)>& deliver) {
    holding_ = false;
    // Taken first: a key delivered now may make the page reload, which holds keys anew.
    std::vector<GdkEvent*> held;
    held.swap(held_);
    for (GdkEvent* event : held) {
        deliver(event);
        gdk_event_free(event);
    }
}

}  // namespace caldrow
