#pragma once
// The reader thread of a terminal session: streams the output to the page as "pty-data" events
// under acknowledgement-based flow control, fills the scrollback ring, and reports "pty-exit".

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <sys/types.h>

#include "proc/unique_fd.h"

namespace caldrow {

struct PtyState;
struct FlowGate;
struct HeldOutput;
class ScrollbackStore;
class Emitter;

// The most a "pty-data" chunk holds. A program that prints fast leaves more than one read's worth
// waiting each time the reader comes back, and every chunk costs an event, a Base64 string, a lock
// and a wake-up on both sides: the larger chunk spares that work per 8 KiB read. A keystroke's
// echo still goes out alone, as the first read after a wait takes it.
inline constexpr std::size_t kPtyChunkSize = 65'536;

struct ReaderContext {
    std::string id;
    std::optional<pid_t> child_pid;
    UniqueFd output;
    std::shared_ptr<FlowGate> gate;
    // Output kept while no view shows the session (pty_state.h).
    std::shared_ptr<HeldOutput> held;
    std::uint64_t serial = 0;
    PtyState* ptys = nullptr;
    ScrollbackStore* scrollback = nullptr;
    Emitter* events = nullptr;
};

// Starts the detached reader thread; throws std::system_error when no thread can be started.
void start_pty_reader(ReaderContext context);

// The next chunk of a terminal's output: whatever `output` (which must not block) holds at once,
// up to the buffer's size, in as many reads as that takes. Under steady output a chunk costs one
// read, and what arrived in several pieces while the reader was busy goes out as one chunk,
// sparing an event and the page's work per piece. When there is nothing, it waits (in poll) and
// answers what the first read after the wait takes. Answers 0 at the end of output, on a read
// error, or once `closed_signal` (ignored when negative) is readable.
std::size_t read_output_chunk(int output, int closed_signal, std::span<char> buffer);

// The start of a "pty-data" event's JSON for session `id`, up to its Base64 data.
std::string pty_data_head(const std::string& id);

// Reader threads still running (for shutdown diagnostics and tests).
std::size_t live_pty_readers();

}  // namespace caldrow
