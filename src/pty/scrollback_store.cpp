#include "pty/scrollback_store.h"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <optional>

#include "core/atomic_write.h"
#include "core/data_dir.h"
#include "core/data_file.h"
#include "core/record_file.h"
#include "pty/pty_state.h"
#include "support/text.h"
#include "support/write_failure.h"

namespace caldrow {
namespace {

// `bytes` without a UTF-8 character cut short at its end (a lead byte announcing more continuation
// bytes than follow it), which the seam's escape would otherwise turn into a replacement sign.
std::string_view without_cut_character(std::string_view bytes) {
    std::size_t back = 0;
    while (back < 3 && back < bytes.size() && (static_cast<unsigned char>(bytes[bytes.size() - 1 - back]) & 0xC0) == 0x80) ++back;
    if (back == bytes.size()) return bytes;
    const auto lead = static_cast<unsigned char>(bytes[bytes.size() - 1 - back]);
    std::size_t length = 1;
    if (lead >= 0xF0) length = 4;
    else if (lead >= 0xE0) length = 3;
    else if (lead >= 0xC0) length = 2;
    if (length > back + 1) bytes.remove_suffix(back + 1);
    return bytes;
}

// The grid of a mark that begins `bytes` and its length, or nothing when `bytes` begins otherwise.
std::optional<std::pair<TerminalGrid, std::size_t>> read_grid_mark(std::string_view bytes) {
    if (!bytes.starts_with(kGridMarkHead)) return std::nullopt;
    std::size_t at = kGridMarkHead.size();
    auto number = [&](char end) -> std::optional<std::uint16_t> {
        std::uint16_t value = 0;
        const char* first = bytes.data() + at;
        const char* last = bytes.data() + std::min(bytes.size(), at + 6);
        auto [ptr, ec] = std::from_chars(first, last, value);
        if (ec != std::errc() || ptr == first || ptr == last || *ptr != end || value == 0) return std::nullopt;
        at = static_cast<std::size_t>(ptr - bytes.data()) + 1;
        return value;
    };
    const auto cols = number(';');
    if (!cols) return std::nullopt;
    const auto rows = number('\x1b');
    if (!rows || at >= bytes.size() || bytes[at] != '\\') return std::nullopt;
    return std::pair{TerminalGrid{*cols, *rows}, at + 1};
}

// How far a copy of a cut ring looks for the end of its first, partial line.
constexpr std::size_t kLineReach = 8192;

}  // namespace

std::string grid_mark(TerminalGrid grid) {
    std::string out(kGridMarkHead);
    out += std::to_string(grid.cols);
    out += ';';
    out += std::to_string(grid.rows);
    out += "\x1b\\";
    return out;
}

void ScrollbackRing::append(std::string_view bytes) { take(bytes, true); }

void ScrollbackRing::take(std::string_view bytes, bool escape) {
    // The stem begins with the only ESC in it: a byte that doesn't go on with it starts it afresh
    // when it is an ESC, so each byte is looked at once.
    std::size_t matched = stem_matched_;
    std::size_t from = 0;
    for (std::size_t i = 0; i < bytes.size();) {
        if (matched == kGridMarkStem.size()) {
            matched = 0;
            if (escape && (bytes[i] == ';' || bytes[i] == kGridMarkEscape)) {
                store(bytes.substr(from, i - from));
                store(std::string_view(&kGridMarkEscape, 1));
                from = i;
            }
        } else if (matched > 0) {
            if (bytes[i] == kGridMarkStem[matched]) {
                ++matched;
                ++i;
                continue;
            }
            matched = 0;
        }
        const void* esc = std::memchr(bytes.data() + i, '\x1b', bytes.size() - i);
        if (!esc) break;
        i = static_cast<std::size_t>(static_cast<const char*>(esc) - bytes.data()) + 1;
        matched = 1;
    }
    store(bytes.substr(from));
    stem_matched_ = matched;
}

void ScrollbackRing::store(std::string_view bytes) {
    appended_ += bytes.size();
    if (bytes.size() >= kScrollbackCapacity) {
        bytes.remove_prefix(bytes.size() - kScrollbackCapacity);
        buffer_.assign(bytes.begin(), bytes.end());
        start_ = 0;
        size_ = kScrollbackCapacity;
        forget_cut_marks();
        return;
    }
    if (buffer_.size() < kScrollbackCapacity && start_ == 0) {
        // Still filling: grow until the capacity is reached, then wrap.
        const std::size_t room = kScrollbackCapacity - buffer_.size();
        const std::size_t take = std::min(room, bytes.size());
        buffer_.insert(buffer_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(take));
        size_ = buffer_.size();
        bytes.remove_prefix(take);
        if (bytes.empty()) return;
    }
    // Full ring: overwrite the oldest bytes.
    while (!bytes.empty()) {
        const std::size_t end = (start_ + size_) % kScrollbackCapacity;
        const std::size_t chunk = std::min(bytes.size(), kScrollbackCapacity - end);
        std::memcpy(buffer_.data() + end, bytes.data(), chunk);
        bytes.remove_prefix(chunk);
        if (size_ + chunk > kScrollbackCapacity) {
            const std::size_t drop = size_ + chunk - kScrollbackCapacity;
            start_ = (start_ + drop) % kScrollbackCapacity;
            size_ = kScrollbackCapacity;
        } else {
            size_ += chunk;
        }
    }
    forget_cut_marks();
}

void ScrollbackRing::forget_cut_marks() {
    const std::uint64_t oldest = appended_ - size_;
    while (!marks_.empty() && marks_.front().at < oldest) {
        before_ = marks_.front().grid;
        marks_.pop_front();
    }
}

void ScrollbackRing::put_mark(TerminalGrid grid) {
    marks_.push_back({appended_, grid});
    last_ = grid;
    take(grid_mark(grid), false);
}

void ScrollbackRing::mark(TerminalGrid grid) {
    if (last_ != grid) put_mark(grid);
}

void ScrollbackRing::append_marked(std::string_view bytes) {
    for (std::size_t from = 0;;) {
        const std::size_t head = bytes.find(kGridMarkHead, from);
        if (head == std::string_view::npos) return take(bytes, false);
        if (auto found = read_grid_mark(bytes.substr(head))) {
            take(bytes.substr(0, head), false);
            put_mark(found->first);
            bytes.remove_prefix(head + found->second);
            from = 0;
        } else {
            from = head + 1;
        }
    }
}

void ScrollbackRing::clear() {
    *this = ScrollbackRing();
}

std::string ScrollbackRing::copy() const {
    std::string bytes;
    bytes.reserve(size_);
    const std::size_t first = std::min(size_, buffer_.size() - start_);
    bytes.append(buffer_.data() + start_, first);
    bytes.append(buffer_.data(), size_ - first);
    const std::uint64_t oldest = appended_ - size_;
    std::size_t from = 0;
    if (oldest > 0) {
        // Within a line's reach: a ring of one endless line (a progress bar's) keeps all of it.
        const std::size_t line_end = std::string_view(bytes).substr(0, kLineReach).find('\n');
        if (line_end != std::string::npos) from = line_end + 1;
    }
    // A mark holds no line feed, so none is cut at `from`.
    std::optional<TerminalGrid> grid = before_;
    bool marked_there = false;
    for (const Mark& m : marks_) {
        const std::uint64_t at = m.at - oldest;
        if (at >= from) {
            marked_there = at == from;
            break;
        }
        grid = m.grid;
    }
    if (from == 0 && (!grid || marked_there)) return bytes;
    std::string out = grid && !marked_there ? grid_mark(*grid) : std::string();
    out.append(bytes, from);
    return out;
}

void ScrollbackStore::append(const std::string& id, std::string_view bytes) {
    std::lock_guard lock(mutex_);
    ScrollbackRing& ring = rings_[id];
    if (auto grid = grids_.find(id); grid != grids_.end()) ring.mark(grid->second);
    ring.append(bytes);
}

void ScrollbackStore::set_grid(const std::string& id, TerminalGrid grid) {
    std::lock_guard lock(mutex_);
    grids_[id] = grid;
    // An empty ring takes the mark with its next output.
    if (auto ring = rings_.find(id); ring != rings_.end() && ring->second.size() > 0) ring->second.mark(grid);
}

std::optional<std::string> ScrollbackStore::copy(const std::string& id) const {
    std::lock_guard lock(mutex_);
    auto it = rings_.find(id);
    if (it == rings_.end()) return std::nullopt;
    return it->second.copy();
}

std::optional<std::string> ScrollbackStore::replay(const std::string& id) {
    std::lock_guard lock(mutex_);
    auto it = rings_.find(id);
    if (it == rings_.end()) return std::nullopt;
    if (it->second.size() == 0) return std::string();
    it->second.append(kRestartSeam);
    return it->second.copy();
}

std::string ScrollbackStore::restore(const std::string& id, std::string_view bytes, bool replayed) {
    std::lock_guard lock(mutex_);
    ScrollbackRing& ring = rings_[id];
    ScrollbackRing seeded;
    seeded.append_marked(without_cut_character(bytes));
    if (replayed) seeded.append(kRestartSeam);
    std::string answer = replayed ? seeded.copy() : std::string();
    // Output of a session started meanwhile follows, after the grid it was drawn at.
    if (ring.size() > 0) seeded.append_marked(ring.copy());
    else if (auto grid = grids_.find(id); grid != grids_.end()) seeded.mark(grid->second);
    ring = std::move(seeded);
    return answer;
}

void ScrollbackStore::remove(const std::string& id) {
    std::lock_guard lock(mutex_);
    rings_.erase(id);
    grids_.erase(id);
}

void ScrollbackStore::clear(const std::string& id, std::string_view kept) {
    std::lock_guard lock(mutex_);
    ScrollbackRing& ring = rings_[id];
    ring.clear();
    if (kept.empty()) return;
    if (auto grid = grids_.find(id); grid != grids_.end()) ring.mark(grid->second);
    ring.append(kept);
}

std::filesystem::path scrollback_dir() { return app_data_dir() / "scrollback"; }

std::string scrollback_name(std::string_view id) {
    std::string out;
    out.reserve(id.size());
    for (std::size_t i = 0; i < id.size();) {
        const auto c = static_cast<unsigned char>(id[i]);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
            out += static_cast<char>(c);
        } else if (c == '-') {
            out += '-';
        } else {
            out += '_';
        }
        // One "_" per character, however many bytes it takes in UTF-8.
        std::size_t length = 1;
        if (c >= 0xF0) length = 4;
        else if (c >= 0xE0) length = 3;
        else if (c >= 0xC0) length = 2;
        std::size_t next = i + 1;
        while (next < id.size() && next < i + length &&
               (static_cast<unsigned char>(id[next]) & 0xC0) == 0x80) {
            ++next;
        }
        i = next;
    }
    return out;
}

std::filesystem::path scrollback_path(std::string_view id) {
    return scrollback_dir() / (scrollback_name(id) + ".log");
}

namespace {

// More than any save writes (a ring and the mark before it), with room for a file of a build whose
// ring was larger; only the newest bytes of it are kept anyway.
constexpr std::size_t kScrollbackFileCap = 4 * kScrollbackCapacity;

// The file is read without the store's lock; output of a session started meanwhile stays after it.
// A missing file reads as nothing, and so does anything else in its place, which goes aside.
std::string read_scrollback_file(const std::string& id) {
    return read_remade_data_file(scrollback_path(id), kScrollbackFileCap).value_or(std::string());
}

}  // namespace

std::string load_session_scrollback(ScrollbackStore& store, const std::string& id) {
    if (auto ring = store.replay(id)) return std::move(*ring);
    const std::string bytes = read_scrollback_file(id);
    if (bytes.empty()) return bytes;
    return store.restore(id, bytes, true);
}

void seed_session_scrollback(ScrollbackStore& store, const std::string& id) {
    if (store.copy(id)) return;
    const std::string bytes = read_scrollback_file(id);
    if (!bytes.empty()) (void)store.restore(id, bytes, false);
}

Result<void> save_session_scrollback(const ScrollbackStore& store, const std::string& id) {
    auto bytes = store.copy(id);
    if (!bytes) return {};
    const std::filesystem::path file = scrollback_path(id);
    Result<void> written = create_parent_folders(file);
    if (written) written = write_file_atomic(file, *bytes, 0600);
    if (!written) {
        return std::unexpected(Error(not_saved_sentence("The terminal's scrollback wasn't saved", file, written.error()),
                                     written.error().os_error));
    }
    return {};
}

Result<void> clear_session_scrollback(ScrollbackStore& store, const std::string& id, std::string_view kept) {
    if (kept.size() > kClearKeepCapacity) return fail("what a clear keeps is longer than a screen can show");
    store.clear(id, kept);
    if (!kept.empty()) return save_session_scrollback(store, id);
    std::error_code ec;
    std::filesystem::remove(scrollback_path(id), ec);
    if (ec) return fail_write(scrollback_path(id), ec.value());
    return {};
}

void prune_scrollback_files(const std::vector<std::string>& alive) {
    std::error_code ec;
    std::filesystem::directory_iterator entries(scrollback_dir(), ec);
    if (ec) return;
    std::vector<std::string> keep;
    keep.reserve(alive.size());
    for (const auto& id : alive) keep.push_back(scrollback_name(id));
    for (const auto& entry : entries) {
        const auto& path = entry.path();
        if (path.extension() != ".log") continue;
        const std::string stem = path.stem().string();
        if (!is_valid_utf8(stem)) continue;
        if (std::find(keep.begin(), keep.end(), stem) != keep.end()) continue;
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
    }
}

void save_all_scrollback(PtyState& ptys, ScrollbackStore& store) {
    std::vector<std::string> ids;
    {
        std::lock_guard lock(ptys.mutex);
        for (const auto& [id, session] : ptys.sessions) {
            ids.push_back(id);
            // What a terminal printed before its view came (the one a start opens on, the program
            // quit before the page was up) is saved too: the next start shows it.
            if (!session.held) continue;
            std::lock_guard held_lock(session.held->mutex);
            if (!session.held->held) continue;
            store.append(id, session.held->bytes);
            session.held->bytes.clear();
        }
    }
    // At quit nobody is left to answer: a scrollback that couldn't be kept is said on standard
    // error, with its file, rather than dropped without a word.
    for (const auto& id : ids) {
        if (auto saved = save_session_scrollback(store, id); !saved) {
            std::fprintf(stderr, "caldrow: %s\n", saved.error().message.c_str());
        }
    }
}

}  // namespace caldrow
