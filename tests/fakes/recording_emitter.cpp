/*
 * Appends each emitted event to one list under a mutex and wakes a waiting test; readers get
 * copies made under the same lock, so they can look through them while other threads go on
 * emitting.
 */
#include "fakes/recording_emitter.h"

namespace caldrow::testing {

void RecordingEmitter::emit_json(std::string_view event, std::string payload_json) {
    emit_json_paced(event, std::move(payload_json), Pace::now);
}

void RecordingEmitter::emit_json_paced(std::string_view event, std::string payload_json, Pace pace) {
    {
        std::lock_guard lock(mutex_);
        events_.push_back({std::string(event), std::move(payload_json), pace});
    }
    // Notified after the lock is released, so a woken waiter need not block on it.
    changed_.notify_all();
}

std::vector<RecordedEvent> RecordingEmitter::events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

std::vector<RecordedEvent> RecordingEmitter::named(std::string_view name) const {
    std::lock_guard lock(mutex_);
    std::vector<RecordedEvent> out;
    for (const auto& e : events_)
        if (e.name == name) out.push_back(e);
    return out;
}

void RecordingEmitter::clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
}

}  // namespace caldrow::testing
