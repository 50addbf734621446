#pragma once
// The workspace trash ("Recently deleted"): <data folder>/trash/<id>/ holding "entry.json" and,
// when the workspace had one, its folder renamed "data". Entries expire 30 days after deletion by
// the trusted clock (a clock far ahead deletes nothing); expiry runs at start, when the trash is
// listed and when a workspace is deleted, never on a timer.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "workspace/record.h"

namespace caldrow {

inline constexpr std::int64_t kTrashRetentionMillis = 2'592'000'000;  // 30 days

struct TrashedWorkspace {
    Workspace workspace;
    std::int64_t deletedAt = 0;
    bool removedHere = false;
};

std::filesystem::path trash_dir();
std::filesystem::path trash_entry_dir(std::string_view id);

// The entry of an entry folder, or nothing when "entry.json" is missing or unreadable.
std::optional<TrashedWorkspace> read_trash_entry(const std::filesystem::path& entry_folder);

// Removes the readable entries whose 30 days have passed by the trusted time `now`, and the entry
// folders without an "entry.json" whose folder is that old. Without a trusted time, nothing.
void expire_trash(const std::filesystem::path& trash, std::optional<std::int64_t> now);

// Puts a removed workspace into the trash, moving its folder in last so that an entry that
// exists is complete. Answers whether the entry was made; a failed step leaves no entry.
bool make_trash_entry(const Workspace& workspace, std::int64_t deleted_at, bool removed_here);

}  // namespace caldrow
