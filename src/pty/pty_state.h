#pragma once
// The live terminals: one table from session id to its pseudo-terminal, child, input queue and
// flow-control gate. Lock order of the terminals: PtyState before a session's FlowGate, and both
// before ScrollbackStore; the askpass registry is taken alone.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "proc/pipe_writer.h"
#include "proc/unique_fd.h"
#include "proc/child_process.h"
#include "pty/pseudo_terminal.h"

namespace caldrow {

// Output sent to the page and not yet acknowledged, shared by a session and its reader thread.
struct FlowGate {
    FlowGate();

    std::mutex mutex;
    std::condition_variable wake;
    std::uint64_t unacked = 0;
    bool closed = false;
    bool paused = false;  // the reader is waiting for acknowledgements
    // No view shows the terminal on screen: its output may wait for other deliveries
    // (Pace::later), since nobody watches it come.
    std::atomic<bool> out_of_sight = false;
    // Readable once the session is closed, so a reader waiting for output that may never come
    // (a job that ignored the hang-up still holds the terminal) leaves at once. Invalid when the
    // system had no descriptor to spare; the reader then waits for the output's end alone.
    UniqueFd closed_signal;
};

// The reader pauses when more than this is unacknowledged after a chunk...
inline constexpr std::uint64_t kFlowHighMark = 1'048'576;
// ...and resumes once acknowledgements bring it to this or less. Near the pause mark: the terminal
// view still has that much to draw while the reader wakes and its next chunk crosses the bridge,
// so a fast program's output never keeps the emulator waiting. What is unacknowledged stays
// bounded by the pause mark and one chunk all the same.
inline constexpr std::uint64_t kFlowLowMark = 786'432;

// The output of a session that no terminal view shows: kept here until a view's pty_create takes
// the session over, then sent on ahead of anything read later. Two sessions wait so: the terminal
// a start opens on (pty/start_terminal.h), until its first view comes; and every terminal a page
// showed when its web process died, until the page loaded in its place takes it over as it runs.
// Every session has one, `held` false while a view shows it. Lock order: after PtyState, before
// the session's FlowGate.
struct HeldOutput {
    std::mutex mutex;
    bool held = true;
    // Held since its page's process died, not for a start's first view.
    bool for_next_page = false;
    std::string bytes;
    // The token the shell was started with, for the view that takes it over.
    std::optional<std::string> launch_token;
    // Keys typed ahead go to the shell once the window shows its grid; until then they wait here.
    bool grid_shown = false;
    std::string keys;

    // A start's terminal that no view has shown yet. Call with `mutex` held.
    bool awaits_first_view() const { return held && !for_next_page; }
};

// The most held output kept: a shell's start and the echo of what was typed ahead are a few KiB, and
// a page is loaded again in about a second; a program that prints more meanwhile (or while the
// window waits out a page that keeps crashing) keeps its newest bytes.
inline constexpr std::size_t kHeldOutputCapacity = 1'048'576;
// The most keys kept while they wait for the grid: a start's worth of typing, and then some.
inline constexpr std::size_t kHeldKeysCapacity = 65'536;

struct PtySession {
    std::shared_ptr<InputQueue> input;
    std::optional<std::string> workspace_id;
    std::unique_ptr<PseudoTerminal> master;
    std::unique_ptr<ChildProcess> child;
    std::shared_ptr<FlowGate> gate;
    std::shared_ptr<HeldOutput> held;
    std::uint64_t serial = 0;
};

struct PtyState {
    std::mutex mutex;
    std::map<std::string, PtySession> sessions;
};

// The one way a session is released: closes its gate (waking a paused reader), its input queue
// (ending the writer thread) and its pseudo-terminal, and lets go of its child without killing
// it (the child is still reaped in the background).
void close_pty_session(PtySession session);

// Takes the session at `it` out of the table, kills its child and closes it; after a short grace
// every process still in the child's session is killed too, since a job that ignores the hang-up
// would otherwise run on with nothing to show its output. Call with the table's mutex held.
void kill_pty_session(PtyState& ptys, std::map<std::string, PtySession>::iterator it);

}  // namespace caldrow
