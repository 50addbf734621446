#pragma once
// An emitter that can hold back a producing thread while the page is too far behind to take more
// (the desktop shell's, whose outbox has a byte cap). Producers that may wait ask for it; the
// others never wait.

namespace caldrow {

class Backpressure {
public:
    virtual ~Backpressure() = default;
    // Blocks while the page is behind; never call it on the main thread.
    virtual void wait_for_room() = 0;
};

}  // namespace caldrow
