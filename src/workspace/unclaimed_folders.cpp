/*
 * Walks the workspace folders once and removes those that no id claims and that contain nothing
 * but a create's empty skeleton. The claimed ids are gathered first; each remaining folder is then
 * examined without changing it, which yields both the list of folders to remove and the newest
 * modification time among them. Only when that time is old enough are the folders removed, one by
 * one. Any doubt, such as an unreadable folder or an unexpected name, leaves the workspace folder
 * alone.
 */
#include "workspace/unclaimed_folders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "support/ids.h"
#include "workspace/create.h"

namespace caldrow {
namespace fs = std::filesystem;
namespace {

// Every id the store knows: its records and its bookkeeping of deleted workspaces.
std::set<std::string, std::less<>> claimed_ids(const WorkspaceStore& store) {
    // Lock A is released before lock B is taken, so the two are never held together here. The ids
    // are copied, so the result stays valid after both locks are gone.
    std::set<std::string, std::less<>> ids;
    {
        std::lock_guard a(store.records_lock);
        for (const auto& [id, record] : store.records) ids.insert(id);
    }
    std::lock_guard b(store.bookkeeping_lock);
    for (const auto& [id, at] : store.bookkeeping.deleted) ids.insert(id);
    for (const auto& [id, excluded] : store.bookkeeping.excluded) ids.insert(id);
    for (const auto& [id, record] : store.bookkeeping.unshared) ids.insert(id);
    return ids;
}

// The names in a real folder, or none when it isn't one or can't be read.
std::optional<std::vector<std::string>> entries_of(const fs::path& folder, std::time_t& newest) {
    struct stat info{};
    if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return std::nullopt;
    // `newest` is shared by all calls for one workspace folder and only ever rises, so it ends as
    // the latest time of any folder looked at.
    newest = std::max(newest, info.st_mtime);
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        names.push_back(it->path().filename().string());
    }
    // A listing that broke off gives none, because a partial one could make a folder with files
    // look empty.
    if (ec) return std::nullopt;
    return names;
}

// The folders to remove, deepest first, when `folder` holds only a create's empty folders.
std::optional<std::vector<fs::path>> create_skeleton(const fs::path& folder, std::time_t& newest) {
    auto top = entries_of(folder, newest);
    // An empty workspace folder qualifies too, as a create may have stopped before making "home".
    if (!top || top->size() > 1 || (top->size() == 1 && top->front() != "home")) return std::nullopt;
    std::vector<fs::path> folders;
    if (!top->empty()) {
        const fs::path home = folder / "home";
        auto made = entries_of(home, newest);
        if (!made) return std::nullopt;
        for (const auto& name : *made) {
            if (std::find(std::begin(kHomeSubfolders), std::end(kHomeSubfolders), name) == std::end(kHomeSubfolders)) {
                return std::nullopt;
            }
            auto inside = entries_of(home / name, newest);
            if (!inside || !inside->empty()) return std::nullopt;
            // Children go in before "home", and "home" before the workspace folder, since rmdir
            // needs each parent to be empty by its turn.
            folders.push_back(home / name);
        }
        folders.push_back(home);
    }
    folders.push_back(folder);
    return folders;
}

}  // namespace

void remove_unclaimed_workspace_folders(const WorkspaceStore& store, const fs::path& data_dir,
                                        std::chrono::seconds age) {
    if (store.load_issue || store.refuse_writes) return;
    const auto claimed = claimed_ids(store);
    const std::time_t cutoff = std::time(nullptr) - static_cast<std::time_t>(age.count());
    std::error_code ec;
    for (fs::directory_iterator it(data_dir / "workspaces", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string id = it->path().filename().string();
        if (!is_valid_id(id) || claimed.contains(id)) continue;
        struct stat trashed{};
        // Anything at that path counts as a trash entry, even a dangling link, because lstat
        // doesn't follow it.
        if (::lstat((data_dir / "trash" / id).c_str(), &trashed) == 0) continue;
        std::time_t newest = 0;
        auto folders = create_skeleton(it->path(), newest);
        // With the time at 10,000 and an age of 3,600 the cutoff is 6,400: a newest time of 6,400
        // is kept, 6,399 is removed.
        if (!folders || newest >= cutoff) continue;
        // rmdir takes only empty folders and never follows a link: whatever came in meanwhile stays.
        for (const auto& folder : *folders) {
            if (::rmdir(folder.c_str()) != 0) break;
        }
    }
}

}  // namespace caldrow
