#pragma once
// The reader thread of a terminal session: streams the output to the page as "pty-data" events
// under acknowledgement-based flow control, fills the scrollback ring, and reports "pty-exit".

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>

#include "proc/unique_fd.h"

namespace caldrow {

struct PtyState;
struct FlowGate;
class ScrollbackStore;
class Emitter;

struct ReaderContext {
    std::string id;
    std::optional<pid_t> child_pid;
    UniqueFd output;
    std::shared_ptr<FlowGate> gate;
    std::uint64_t serial = 0;
    PtyState* ptys = nullptr;
    ScrollbackStore* scrollback = nullptr;
    Emitter* events = nullptr;
};

// Starts the detached reader thread; throws std::system_error when no thread can be started.
void start_pty_reader(ReaderContext context);

// Reader threads still running (for shutdown diagnostics and tests).
std::size_t live_pty_readers();

}  // namespace caldrow
