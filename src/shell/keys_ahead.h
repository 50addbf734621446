#pragma once
// Keys typed before the page can hear them. From the window's first frame until the view's
// document has loaded (and again while a reload brings a new one) the web view has no page to give
// a key to, and drops it: the first letters typed after launch would be lost. They are held here
// and handed to the view in the order they came once the page has loaded; from then on the page
// keeps what its sessions cannot take yet.

#include <gdk/gdk.h>

#include <functional>
#include <vector>

namespace caldrow {

class KeysAhead {
public:
    KeysAhead() = default;
    KeysAhead(const KeysAhead&) = delete;
    KeysAhead& operator=(const KeysAhead&) = delete;
    ~KeysAhead();

    // Whether key events are held for later now; the caller then stops the event and hands a copy.
    bool holding() const { return holding_; }
    // Keeps a key event (press or release) that came while holding; takes it over.
    void hold(GdkEvent* copy) { held_.push_back(copy); }
    // The page can hear keys: each held event goes to `deliver` in order, and keys pass from now on.
    void release(const std::function<void(GdkEvent*)>& deliver);
    // A new document is on its way: keys are held again until it has loaded.
    void rearm() { holding_ = true; }

private:
    bool holding_ = true;
    std::vector<GdkEvent*> held_;  // owned copies
};

}  // namespace caldrow
