#pragma once
// An Emitter that keeps every event, for tests that check what reached the page.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "core/events.h"

namespace caldrow::testing {

struct RecordedEvent {
    std::string name;
    std::string payload;  // JSON text
    Pace pace = Pace::now;
};

class RecordingEmitter final : public Emitter {
public:
    void emit_json(std::string_view event, std::string payload_json) override;
    void emit_json_paced(std::string_view event, std::string payload_json, Pace pace) override;

    std::vector<RecordedEvent> events() const;
    std::vector<RecordedEvent> named(std::string_view name) const;
    // Waits until `predicate(events())` holds or `timeout` passes; answers whether it held.
    template <class Predicate>
    bool wait_for(Predicate predicate, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return predicate(events_); });
    }
    void clear();

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<RecordedEvent> events_;
};

}  // namespace caldrow::testing
