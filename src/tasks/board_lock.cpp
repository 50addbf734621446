/*
 * Holds two pieces of process-wide state: the mutex that board writers share, and the sync counts
 * per board, guarded by a mutex of their own. The counts live in memory only and start at zero
 * with the process.
 */
#include "tasks/board_lock.h"

#include <map>
#include <system_error>

namespace caldrow {
namespace {

struct SyncRevs {
    std::mutex lock;
    std::map<std::filesystem::path, std::uint64_t> counts;
};

SyncRevs& sync_revs() {
    static SyncRevs revs;
    return revs;
}

}  // namespace

std::mutex& board_write_lock() {
    static std::mutex lock;
    return lock;
}

std::filesystem::path canonical_board_key(const std::filesystem::path& root) {
    std::error_code error;
    auto canonical = std::filesystem::canonical(root, error);
    // A folder that can't be resolved still gets a usable key.
    if (error) return root.lexically_normal();
    return canonical;
}

std::uint64_t board_sync_rev(const std::filesystem::path& root) {
    const auto key = canonical_board_key(root);
    auto& revs = sync_revs();
    std::lock_guard lock(revs.lock);
    auto it = revs.counts.find(key);
    // An unknown board answers 0 without gaining an entry.
    return it == revs.counts.end() ? 0 : it->second;
}

void raise_board_sync_rev(const std::filesystem::path& root) {
    const auto key = canonical_board_key(root);
    auto& revs = sync_revs();
    std::lock_guard lock(revs.lock);
    ++revs.counts[key];
}

}  // namespace caldrow
