#include "page_storage/page_storage.h"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/command.h"
#include "core/data_dir.h"
#include "proc/unique_fd.h"

namespace caldrow {
namespace {

// The web view keeps its storage in a database with a write-ahead log: a change takes a few pages
// of it besides the bytes themselves.
constexpr std::uint64_t kDatabaseOverhead = 64 * 1024;
// What the web view needs to open its database at start: its log and its shared-memory index.
constexpr std::uint64_t kStartRoom = 1ull << 20;
// Far beyond the page's whole storage: a larger ask is taken as this.
constexpr std::uint64_t kLargestAsk = 64ull << 20;

bool free_space_at_least(const std::filesystem::path& folder, std::uint64_t bytes) {
    struct statvfs disk{};
    if (::statvfs(folder.c_str(), &disk) != 0) return true;  // nothing known: no alarm
    return static_cast<std::uint64_t>(disk.f_bavail) * disk.f_frsize >= bytes;
}

std::filesystem::path existing_folder(std::filesystem::path folder) {
    std::error_code ec;
    while (!folder.empty() && !std::filesystem::is_directory(folder, ec) && folder.has_parent_path() &&
           folder.parent_path() != folder)
        folder = folder.parent_path();
    return folder;
}

Json page_storage_status(std::uint64_t bytes) {
    return Json{{"room", disk_has_room(web_view_dir(), bytes)}, {"dataFolderUsed", data_folder_used(app_data_dir())}};
}

}  // namespace

bool disk_has_room(const std::filesystem::path& folder, std::uint64_t bytes) {
    const std::filesystem::path where = existing_folder(folder);
    const std::uint64_t wanted = std::min(bytes, kLargestAsk) + kDatabaseOverhead;
    // A nameless file, gone when closed: nothing is left behind whatever happens.
    UniqueFd file(::open(where.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
    if (!file) {
        if (errno == ENOSPC || errno == EDQUOT) return false;
        return free_space_at_least(where, wanted);
    }
    const int reserved = ::posix_fallocate(file.get(), 0, static_cast<off_t>(wanted));
    if (reserved == 0) return true;
    if (reserved == ENOSPC || reserved == EDQUOT || reserved == EFBIG) return false;
    return free_space_at_least(where, wanted);
}

void keep_page_storage_through_full_disk(const std::filesystem::path& local_storage) {
    namespace fs = std::filesystem;
    fs::path aside = local_storage;
    aside += ".kept";
    std::error_code ec;
    if (!disk_has_room(local_storage, kStartRoom)) {
        // A rename takes no room; a copy would.
        if (fs::exists(local_storage, ec) && !fs::exists(aside, ec)) fs::rename(local_storage, aside, ec);
        return;
    }
    if (!fs::exists(aside, ec)) return;
    fs::remove_all(local_storage, ec);
    fs::rename(aside, local_storage, ec);
}

bool data_folder_used(const std::filesystem::path& data) {
    std::error_code ec;
    // Not the host store: a first start writes it as soon as the page has loaded its groups.
    for (const char* store : {"workspaces.json", "snippets.json", "sync-state.json"})
        if (std::filesystem::exists(data / store, ec)) return true;
    return false;
}

void register_page_storage_commands(Dispatcher& dispatcher) {
    sync_command(dispatcher, "page_storage_status", {"bytes"},
                 +[](std::uint64_t bytes) -> Result<Json> { return page_storage_status(bytes); });
}

}  // namespace caldrow
