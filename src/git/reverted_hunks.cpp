/*
 * Keeps the bytes of recent reverts in a process-wide queue, oldest first, guarded by one mutex. A
 * revert stores its entry, and the undo finds it by the same four values.
 */
#include "git/reverted_hunks.h"

#include <deque>
#include <mutex>
#include <utility>

namespace caldrow {
namespace {

// An undo is offered for seconds after its revert; a few dozen reverts cover any user.
constexpr std::size_t kKept = 32;

struct Kept {
    RevertedHunk which;
    std::string bytes;
};

std::mutex kept_mutex;
std::deque<Kept> kept;

bool same(const RevertedHunk& a, const RevertedHunk& b) {
    return a.cwd == b.cwd && a.path == b.path && a.hunk == b.hunk && a.staged == b.staged;
}

}  // namespace

void remember_reverted_hunk(const RevertedHunk& which, std::string bytes) {
    std::lock_guard lock(kept_mutex);
    // Dropping an equal entry first keeps one per key and makes the repeated revert the newest, so
    // it is the last to be pushed out.
    std::erase_if(kept, [&](const Kept& entry) { return same(entry.which, which); });
    kept.push_back({which, std::move(bytes)});
    if (kept.size() > kKept) kept.pop_front();
}

Result<std::string> hunk_to_put_back(const RevertedHunk& which) {
    {
        std::lock_guard lock(kept_mutex);
        for (const auto& entry : kept) {
            // Returns a copy and leaves the entry in place, so the same undo can be asked for
            // again.
            if (same(entry.which, which)) return entry.bytes;
        }
    }
    if (which.hunk.find("\xEF\xBF\xBD") == std::string::npos) return which.hunk;
    return fail("Its bytes that aren't UTF-8 are no longer known here, so it can't be put back.");
}

}  // namespace caldrow
