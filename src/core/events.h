#pragma once
// Events to the page. The desktop shell implements Emitter; tests use a recording one.
// `emit` may be called from any thread; events of one emitting thread reach the page in order.

#include <string>
#include <string_view>

#include "core/pace.h"
#include "support/json.h"

namespace caldrow {

class Emitter {
public:
    virtual ~Emitter() = default;
    // `payload_json` is the event's payload already written as JSON text.
    virtual void emit_json(std::string_view event, std::string payload_json) = 0;
    // An event that may wait (core/pace.h) to reach the page together with others.
    virtual void emit_json_paced(std::string_view event, std::string payload_json, Pace) {
        emit_json(event, std::move(payload_json));
    }
    // An event whose payload is `head`, `bytes` in Base64, then `tail` (JSON text once joined).
    // The encoding may be left to whoever delivers the event: a terminal's reader that encoded
    // its output itself would stop reading meanwhile, and the kernel holds only a few KiB for it.
    virtual void emit_json_base64(std::string_view event, std::string head, std::string bytes, std::string_view tail,
                                  Pace pace = Pace::now);

    void emit(std::string_view event, const Json& payload);
};

// An emitter that drops everything, for runs without a window.
class NullEmitter final : public Emitter {
public:
    void emit_json(std::string_view, std::string) override {}
};

}  // namespace caldrow
