#include "pty/scrollback_store.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>

#include "core/atomic_write.h"
#include "core/data_dir.h"
#include "core/record_file.h"
#include "pty/pty_state.h"
#include "support/text.h"
#include "support/write_failure.h"

namespace caldrow {

void ScrollbackRing::append(std::string_view bytes) {
    if (bytes.size() >= kScrollbackCapacity) {
        bytes.remove_prefix(bytes.size() - kScrollbackCapacity);
        buffer_.assign(bytes.begin(), bytes.end());
        start_ = 0;
        size_ = kScrollbackCapacity;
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
}

void ScrollbackRing::clear() {
    buffer_.clear();
    start_ = 0;
    size_ = 0;
}

std::string ScrollbackRing::copy() const {
    std::string out;
    out.reserve(size_);
    const std::size_t first = std::min(size_, buffer_.size() - start_);
    out.append(buffer_.data() + start_, first);
    out.append(buffer_.data(), size_ - first);
    return out;
}

void ScrollbackStore::append(const std::string& id, std::string_view bytes) {
    std::lock_guard lock(mutex_);
    rings_[id].append(bytes);
}

std::optional<std::string> ScrollbackStore::copy(const std::string& id) const {
    std::lock_guard lock(mutex_);
    auto it = rings_.find(id);
    if (it == rings_.end()) return std::nullopt;
    return it->second.copy();
}

void ScrollbackStore::restore(const std::string& id, std::string_view bytes) {
    std::lock_guard lock(mutex_);
    ScrollbackRing& ring = rings_[id];
    ScrollbackRing seeded;
    seeded.append(bytes);
    seeded.append(kRestartSeam);
    seeded.append(ring.copy());
    ring = std::move(seeded);
}

void ScrollbackStore::remove(const std::string& id) {
    std::lock_guard lock(mutex_);
    rings_.erase(id);
}

void ScrollbackStore::clear(const std::string& id) {
    std::lock_guard lock(mutex_);
    rings_[id].clear();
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

std::string load_session_scrollback(ScrollbackStore& store, const std::string& id) {
    if (auto ring = store.copy(id)) return std::move(*ring);
    // The file is read without the store's lock; output of a session started meanwhile stays
    // after it.
    std::string bytes;
    std::ifstream in(scrollback_path(id), std::ios::binary);
    if (in) bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) bytes.clear();
    if (bytes.empty()) return bytes;
    store.restore(id, bytes);
    if (bytes.size() > kScrollbackCapacity) bytes.erase(0, bytes.size() - kScrollbackCapacity);
    return bytes;
}

Result<void> save_session_scrollback(const ScrollbackStore& store, const std::string& id) {
    auto bytes = store.copy(id);
    if (!bytes) return {};
    const std::filesystem::path file = scrollback_path(id);
    std::error_code ec;
    std::filesystem::create_directories(scrollback_dir(), ec);
    Result<void> written = ec ? fail_write(scrollback_dir(), ec.value()) : write_file_atomic(file, *bytes, 0600);
    if (!written) {
        return std::unexpected(Error(not_saved_sentence("The terminal's scrollback wasn't saved", file, written.error()),
                                     written.error().os_error));
    }
    return {};
}

Result<void> clear_session_scrollback(ScrollbackStore& store, const std::string& id) {
    store.clear(id);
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
