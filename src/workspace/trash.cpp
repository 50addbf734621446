/*
 * Keeps deleted workspaces as folders on disk, with no list of them in memory: listing, expiry and
 * purge each work from the trash folder as it is at that moment. Making an entry writes its
 * description first and then moves the workspace's own folder in by rename, undoing the entry when
 * either step fails. Listing expires old entries before it reads the rest. Entry folders are named
 * after the workspace id, so ids that come from outside are checked before a path is built from
 * them.
 */
#include "workspace/trash.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <system_error>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "core/atomic_write.h"
#include "core/command.h"
#include "core/data_dir.h"
#include "core/data_file.h"
#include "core/data_folder_writes.h"
#include "core/trusted_clock.h"
#include "support/json_or_null.h"
#include "support/json_read.h"
#include "support/ids.h"
#include "support/path_checks.h"
#include "support/pretty_json.h"
#include "support/strict_json.h"
#include "workspace/commands.h"
#include "workspace/record_json.h"
#include "workspace/store.h"

namespace caldrow {
namespace fs = std::filesystem;
namespace {

constexpr const char* kEntryFile = "entry.json";
constexpr mode_t kEntryMode = 0600;

void remove_all_quietly(const fs::path& path) {
    std::error_code ec;
    fs::remove_all(path, ec);
}

Json trash_item(const TrashedWorkspace& entry) {
    const Workspace& w = entry.workspace;
    Json item = Json::object();
    item["id"] = w.id;
    item["name"] = w.name;
    item["group"] = json_or_null(w.group);
    // The local folder wins over the record's general one; with neither set, the item carries
    // null.
    const auto& folder = w.localCwd ? w.localCwd : w.cwd;
    item["cwd"] = json_or_null(folder);
    item["deletedAt"] = entry.deletedAt;
    // Derived for display and not stored: a deletedAt of 1,000 gives 2,592,001,000. Expiry
    // computes from deletedAt on its own, using the same constant.
    item["expiresAt"] = entry.deletedAt + kTrashRetentionMillis;
    item["removedHere"] = entry.removedHere;
    item["worktreeBranch"] = w.worktree ? Json(w.worktree->branch) : Json(nullptr);
    return item;
}

}  // namespace

fs::path trash_dir() { return app_data_dir() / "trash"; }

fs::path trash_entry_dir(std::string_view id) { return trash_dir() / std::string(id); }

std::optional<TrashedWorkspace> read_trash_entry(const fs::path& entry_folder) {
    auto content = read_remade_data_file(entry_folder / kEntryFile);
    if (!content) return std::nullopt;
    auto parsed = parse_strict(*content);
    if (!parsed) return std::nullopt;
    Json record_json;
    TrashedWorkspace entry;
    // An entry without "removedHere" is still read and keeps the default false; one without
    // "workspace" or "deletedAt" counts as unreadable.
    auto reason = FieldReader(*parsed, "struct TrashedWorkspace")
                      .required("workspace", record_json)
                      .required("deletedAt", entry.deletedAt)
                      .optional("removedHere", entry.removedHere)
                      .reason();
    if (reason) return std::nullopt;
    auto record = read_workspace_record(record_json);
    if (!record) return std::nullopt;
    entry.workspace = std::move(*record);
    return entry;
}

namespace {

// An entry folder whose "entry.json" is missing (a deletion cut short before the entry was written)
// or can't be read can't say when it was made but by the folder's own time; none when that can't
// be read.
std::optional<std::int64_t> folder_millis(const fs::path& entry_folder) {
    // lstat looks at the entry itself, so a link or a plain file has no age here and is not
    // expired on this path.
    struct stat info{};
    if (::lstat(entry_folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return std::nullopt;
    // Seconds and nanoseconds become milliseconds, the unit of deletedAt: 1,700,000,000 s and
    // 250,000,000 ns give 1,700,000,000,250.
    return static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1'000'000;
}

}  // namespace

void expire_trash(const fs::path& trash, std::optional<std::int64_t> now) {
    if (!now || !data_folder_writable(trash)) return;
    std::error_code ec;
    fs::directory_iterator it(trash, ec), end;
    if (ec) return;
    // Removal waits until the listing is done, because it is unspecified whether a directory
    // iterator notices entries deleted while it runs. If the listing breaks off, the entries
    // collected so far are still removed.
    std::vector<fs::path> expired;
    for (; it != end; it.increment(ec)) {
        if (ec) break;
        auto entry = read_trash_entry(it->path());
        // The recorded deletion time decides when there is one; the folder's own time stands in
        // only for an entry that can't be read.
        const auto since = entry ? std::optional(entry->deletedAt) : folder_millis(it->path());
        if (since && older_than(now, *since, kTrashRetentionMillis)) expired.push_back(it->path());
    }
    for (const auto& path : expired) remove_all_quietly(path);
}

bool make_trash_entry(const Workspace& workspace, std::int64_t deleted_at, bool removed_here) {
    // The id becomes a folder name whose contents are removed below, so a bad one must stop here,
    // before any path is built.
    if (!is_valid_id(workspace.id)) return false;
    const fs::path entry = trash_entry_dir(workspace.id);
    if (!data_folder_writable(entry)) return false;
    // An id has at most one entry: an older one, with any "data" it holds, gives way. This also
    // clears the place that the rename below needs.
    remove_all_quietly(entry);
    if (!create_data_folders(entry)) return false;
    // Both folders are closed to other users before the record is written into them.
    ensure_private_dir(trash_dir());
    ensure_private_dir(entry);

    Json file = Json::object();
    file["workspace"] = write_workspace_file_record(workspace);
    file["deletedAt"] = deleted_at;
    file["removedHere"] = removed_here;
    if (!write_file_atomic(entry / kEntryFile, write_pretty(file), kEntryMode)) {
        remove_all_quietly(entry);
        return false;
    }
    const fs::path folder = workspace_dir(workspace.id);
    if (exists_following_links(folder)) {
        std::error_code ec;
        // A rename moves the whole folder in one step and doesn't copy, so it fails across file
        // systems. On failure the workspace's folder is still in its old place, and only the new
        // entry is removed. A workspace without a folder gets an entry without "data".
        fs::rename(folder, entry / "data", ec);
        if (ec) {
            remove_all_quietly(entry);
            return false;
        }
    }
    return true;
}

namespace {

Result<Json> workspace_trash_list() {
    const fs::path trash = trash_dir();
    // Expiring first keeps outdated entries off the list; without a trusted time they stay and are
    // listed.
    expire_trash(trash, clock_now().trusted);
    std::vector<TrashedWorkspace> entries;
    std::error_code ec;
    fs::directory_iterator it(trash, ec), end;
    if (ec) return Json::array();
    for (; it != end; it.increment(ec)) {
        if (ec) break;
        auto entry = read_trash_entry(it->path());
        if (entry && is_valid_id(entry->workspace.id)) entries.push_back(std::move(*entry));
    }
    // Newest deletion first. Entries with equal times keep the order of the directory listing,
    // which is unspecified.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const TrashedWorkspace& a, const TrashedWorkspace& b) { return a.deletedAt > b.deletedAt; });
    Json list = Json::array();
    for (const auto& entry : entries) list.push_back(trash_item(entry));
    return list;
}

// Without an id the target is the whole trash folder, so every entry goes. With an id only that
// entry does, and the id is checked before it becomes part of a path. A target that doesn't exist
// counts as done, so purging twice succeeds.
Result<Json> workspace_trash_purge(std::optional<std::string> id) {
    fs::path target = trash_dir();
    if (id) {
        if (auto ok = check_id("workspace", *id); !ok) return std::unexpected(ok.error());
        target = trash_entry_dir(*id);
    }
    if (!exists_following_links(target)) return Json(nullptr);
    if (auto writable = data_folder_writable(target); !writable) return std::unexpected(writable.error());
    std::error_code ec;
    fs::remove_all(target, ec);
    // A failure can come after part of the target is already gone; nothing is put back.
    if (ec) return fail_os(ec.value());
    return Json(nullptr);
}

}  // namespace

void register_workspace_trash_commands(Dispatcher& dispatcher) {
    sync_command(dispatcher, "workspace_trash_list", {}, workspace_trash_list);
    sync_command(dispatcher, "workspace_trash_purge", {"id"}, workspace_trash_purge);
    register_workspace_restore_command(dispatcher);
}

}  // namespace caldrow
