/*
 * Empties an inotify descriptor through a fixed buffer, calling the visitor synchronously for each
 * event.
 */
#include "support/inotify_events.h"

#include <unistd.h>

#include <array>

namespace caldrow {

void drain_inotify(int fd, const std::function<void(const inotify_event&, std::string_view name)>& visit) {
    alignas(inotify_event) std::array<char, 4096> buffer{};
    for (;;) {
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        // On a non-blocking descriptor an empty queue ends the loop here as a failed read.
        if (got <= 0) return;
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + at);
            // `len` counts padding nulls, so the name is read up to its first null. It points into
            // the buffer and must be copied to outlast the visit.
            visit(*event, event->len > 0 ? std::string_view(event->name) : std::string_view());
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
}

}  // namespace caldrow
