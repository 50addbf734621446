#pragma once
// Scrollback rings of the terminals: the newest 256 KiB of each session's output in memory, and
// one file per session in the "scrollback" folder of the data folder.

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.h"

namespace caldrow {

struct PtyState;

inline constexpr std::size_t kScrollbackCapacity = 262'144;

// What lies between one run's output and the next in a ring seeded by a restart: the earlier run's
// modes undone (a synchronized frame left open, the alternate screen, mouse reporting, attributes)
// and a new line, so the next run's first prompt starts a line of its own rather than joining the
// earlier run's last prompt, or its full-screen program's screen.
inline constexpr std::string_view kRestartSeam = "\x1b[?2026l\x1b[?1047l\x1b[?1000l\x1b[?1006l\x1b[!p\r\n";

// A byte ring holding at most kScrollbackCapacity bytes, oldest first.
class ScrollbackRing {
public:
    void append(std::string_view bytes);
    std::string copy() const;
    std::size_t size() const { return size_; }
    void clear();

private:
    std::vector<char> buffer_;  // grows up to the capacity, then wraps
    std::size_t start_ = 0;
    std::size_t size_ = 0;
};

class ScrollbackStore {
public:
    void append(const std::string& id, std::string_view bytes);
    // The ring's bytes, or nothing when the id has no ring.
    std::optional<std::string> copy(const std::string& id) const;
    // Puts `bytes` in front of what the id's ring holds, creating it: what a restart restored is
    // then part of the next save, and the file keeps the newest bytes across any number of restarts.
    void restore(const std::string& id, std::string_view bytes);
    void remove(const std::string& id);
    // Empties the id's ring, keeping it: a load in this process answers nothing rather than the file.
    void clear(const std::string& id);

private:
    mutable std::mutex mutex_;
    std::map<std::string, ScrollbackRing> rings_;
};

std::filesystem::path scrollback_dir();
// The file name stem of a session: every character but ASCII letters, digits and "-" becomes "_".
std::string scrollback_name(std::string_view id);
std::filesystem::path scrollback_path(std::string_view id);

// What a terminal view replays: the session's ring, else its file of an earlier run, which then
// seeds the ring.
std::string load_session_scrollback(ScrollbackStore& store, const std::string& id);

// Writes the session's ring to its file (nothing when it has no ring). A failure says so, naming
// the file and what to do: "The terminal's scrollback wasn't saved: no space left on the disk
// holding …/scrollback/<id>.log — free some space and try again".
Result<void> save_session_scrollback(const ScrollbackStore& store, const std::string& id);

// Forgets what the session printed so far, in memory and on disk: a user's clear must not come
// back with the next start.
Result<void> clear_session_scrollback(ScrollbackStore& store, const std::string& id);

// Deletes every ".log" file of the scrollback folder whose stem is not the name of an id in
// `alive`.
void prune_scrollback_files(const std::vector<std::string>& alive);

// What the shutdown does for the terminals: saves the ring of every live session, with the output
// held for a view that never came; each one that fails is written to standard error.
void save_all_scrollback(PtyState& ptys, ScrollbackStore& store);

}  // namespace caldrow
