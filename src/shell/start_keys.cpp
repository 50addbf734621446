#include "shell/start_keys.h"

#include <utility>

namespace caldrow {

std::optional<std::string> typed_text(guint keyval, GdkModifierType state) {
    constexpr auto chords = GDK_CONTROL_MASK | GDK_MOD1_MASK | GDK_SUPER_MASK | GDK_HYPER_MASK | GDK_META_MASK;
    if (state & chords) return std::nullopt;
    switch (keyval) {
        case GDK_KEY_Return:
        case GDK_KEY_KP_Enter:
        case GDK_KEY_Linefeed: return "\r";  // as the web view takes Linefeed: Enter
        case GDK_KEY_BackSpace: return "\x7f";
        case GDK_KEY_Tab: return "\t";
        default: break;
    }
    const gunichar c = gdk_keyval_to_unicode(keyval);
    // Controls (C0, DEL, C1) and keys with no character (arrows, dead keys) are not text.
    if (c < 0x20 || (c >= 0x7f && c < 0xa0)) return std::nullopt;
    char utf8[8];
    return std::string(utf8, static_cast<std::size_t>(g_unichar_to_utf8(c, utf8)));
}

void StartKeys::open(std::function<bool(std::string)> type) { type_ = std::move(type); }

void StartKeys::await_view(int width, int height, std::function<void()> shown) {
    view_width_ = width;
    view_height_ = height;
    shown_ = std::move(shown);
}

void StartKeys::view_allocated(int width, int height) {
    if (!shown_ || width != view_width_ || height != view_height_) return;
    std::exchange(shown_, nullptr)();
}

bool StartKeys::take(const GdkEventKey& key) {
    if (key.type == GDK_KEY_RELEASE) return pressed_.erase(key.hardware_keycode) > 0;
    // Shift and the like only change the next key.
    if (!type_ || key.is_modifier) return false;
    auto text = typed_text(key.keyval, static_cast<GdkModifierType>(key.state));
    if (!text || !type_(std::move(*text))) {
        stop();
        return false;
    }
    pressed_.insert(key.hardware_keycode);
    return true;
}

}  // namespace caldrow
