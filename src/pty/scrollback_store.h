#pragma once
// Scrollback rings of the terminals: the newest 256 KiB of each session's output in memory, and
// one file per session in the "scrollback" folder of the data folder.

#include <cstddef>
#include <cstdint>
#include <deque>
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

// What a replay ends with, and what then lies between the replayed bytes and the new session's in
// the ring: the earlier run's modes undone (a synchronized frame left open, the alternate screen,
// left for the screen it was entered from whichever one is showing, mouse reporting, attributes)
// and the dim notice on a line of its own. The view writes nothing of its own after a replay, so a
// later replay of the ring draws every earlier restore exactly as it was shown.
inline constexpr std::string_view kRestartSeam =
    "\x1b[?2026l\x1b[?1049h\x1b[?1049l\x1b[?1000l\x1b[?1006l\x1b[!p"
    "\r\n\x1b[2m\xe2\x80\x94 scrollback restored \xe2\x80\x94\x1b[0m\r\n";

// The grid of the terminal view when it drew the bytes that follow.
struct TerminalGrid {
    std::uint16_t cols = 0;
    std::uint16_t rows = 0;
    bool operator==(const TerminalGrid&) const = default;
};

// A program draws with cursor moves that count on the width it runs at (a shell erasing a wrapped
// line, a progress bar): the same bytes replayed at another grid land on other rows. The ring
// notes every grid its view took, where it took it, as an application command the emulator
// ignores ("ESC _ caldrow-grid;<cols>;<rows> ESC \"); a replay takes each grid in turn, and what
// the emulator rewrapped at a resize is rewrapped again the same way.
inline constexpr std::string_view kGridMarkHead = "\x1b_caldrow-grid;";
// A program may print the same bytes, and must not decide the grid of a replay. So the output
// never holds the mark's stem (its head without the ";") followed by ";" or by kGridMarkEscape
// as it came: the ring puts kGridMarkEscape after the stem, inside the application command,
// where the emulator ignores it; a replay takes it out again. Files of builds before the escape
// load as they did.
inline constexpr std::string_view kGridMarkStem = kGridMarkHead.substr(0, kGridMarkHead.size() - 1);
inline constexpr char kGridMarkEscape = '!';
std::string grid_mark(TerminalGrid grid);
// The longest mark: a copy of a ring is at most this much longer than the ring.
inline constexpr std::size_t kGridMarkRoom = 28;

// A byte ring holding at most kScrollbackCapacity bytes, oldest first, with the grid marks in it.
class ScrollbackRing {
public:
    // Output as the program wrote it: whatever of it is shaped like a mark is escaped.
    void append(std::string_view bytes);
    // Bytes that may hold grid marks already, and the program's output escaped (a copy of a ring,
    // a file of an earlier run).
    void append_marked(std::string_view bytes);
    // Notes that what follows is drawn at `grid`; nothing when that is the grid last noted.
    void mark(TerminalGrid grid);
    // The bytes oldest first. Once the ring has lost its oldest bytes it starts at its first whole
    // line (not inside an escape sequence or a character), with the mark of the grid in force there.
    std::string copy() const;
    std::size_t size() const { return size_; }
    void clear();

private:
    struct Mark {
        std::uint64_t at;  // in bytes appended since the ring was made
        TerminalGrid grid;
    };
    void put_mark(TerminalGrid grid);
    // Appends `bytes`, with kGridMarkEscape put after every mark stem of theirs when `escape`.
    void take(std::string_view bytes, bool escape);
    void store(std::string_view bytes);
    // The marks whose bytes the ring has lost: the newest of them is the grid of its oldest byte.
    void forget_cut_marks();

    std::vector<char> buffer_;  // grows up to the capacity, then wraps
    std::size_t start_ = 0;
    std::size_t size_ = 0;
    std::uint64_t appended_ = 0;
    std::deque<Mark> marks_;                  // the marks still in the ring, oldest first
    std::optional<TerminalGrid> before_;      // the grid of the oldest byte when its mark is gone
    std::optional<TerminalGrid> last_;        // the grid of the newest mark
    std::size_t stem_matched_ = 0;            // how much of a mark's stem the newest bytes are
};

class ScrollbackStore {
public:
    // Output of the session, after the mark of its view's grid when that changed.
    void append(const std::string& id, std::string_view bytes);
    // The grid the session's view draws at from now on (it was created or resized). Makes no ring.
    void set_grid(const std::string& id, TerminalGrid grid);
    // The ring's bytes, or nothing when the id has no ring.
    std::optional<std::string> copy(const std::string& id) const;
    // What a view replays from the ring: its bytes and the restart seam, which the ring then holds
    // too. Nothing when the id has no ring; empty for an empty ring.
    std::optional<std::string> replay(const std::string& id);
    // Makes the ring of bytes of a file of an earlier run (without a character cut at their end),
    // followed by the seam when a view replays them, then by what the ring held: what a restart
    // restored is part of the next save, and the file keeps the newest bytes across any number of
    // restarts. Answers what the view replays: the bytes and the seam.
    std::string restore(const std::string& id, std::string_view bytes, bool replayed);
    void remove(const std::string& id);
    // Empties the id's ring, keeping it, and puts `kept` in it (drawn at the session's grid): what
    // a clear left on screen. An empty ring loads as nothing rather than as the file.
    void clear(const std::string& id, std::string_view kept);

private:
    mutable std::mutex mutex_;
    std::map<std::string, ScrollbackRing> rings_;
    std::map<std::string, TerminalGrid> grids_;
};

std::filesystem::path scrollback_dir();
// The file name stem of a session: every character but ASCII letters, digits and "-" becomes "_".
std::string scrollback_name(std::string_view id);
std::filesystem::path scrollback_path(std::string_view id);

// What a terminal view replays: the session's ring, else its file of an earlier run, which then
// seeds the ring; either ends with the restart seam (nothing at all when there is nothing).
std::string load_session_scrollback(ScrollbackStore& store, const std::string& id);

// Seeds the ring of a session started before its view from its file, without the seam: the view's
// load adds that once it replays, and a session whose view never came shows no restore.
void seed_session_scrollback(ScrollbackStore& store, const std::string& id);

// Writes the session's ring to its file (nothing when it has no ring). A failure says so, naming
// the file and what to do: "The terminal's scrollback wasn't saved: no space left on the disk
// holding …/scrollback/<id>.log — free some space and try again".
Result<void> save_session_scrollback(const ScrollbackStore& store, const std::string& id);

// The most a clear may keep: what one screen can show, with its attributes.
inline constexpr std::size_t kClearKeepCapacity = 65'536;

// Forgets what the session printed so far, in memory and on disk: a user's clear must not come
// back with the next start. `kept` draws what the clear left on screen (the line of the cursor);
// it is saved at once, in place of the file.
Result<void> clear_session_scrollback(ScrollbackStore& store, const std::string& id, std::string_view kept);

// Deletes every ".log" file of the scrollback folder whose stem is not the name of an id in
// `alive`.
void prune_scrollback_files(const std::vector<std::string>& alive);

// What the shutdown does for the terminals: saves the ring of every live session, with the output
// held for a view that never came; each one that fails is written to standard error.
void save_all_scrollback(PtyState& ptys, ScrollbackStore& store);

}  // namespace caldrow
