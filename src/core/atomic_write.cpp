/*
 * Writes files and makes folders through a descriptor and a path supplied by
 * data_folder_write_target. write_file_atomic refuses a symlink, splits the target into folder and
 * name, writes a uniquely named temporary file in that folder and renames it over the target. A
 * failure after the file is created removes it; a process that dies in between leaves it behind
 * for remove_stale_temp_files, which recognises it through is_atomic_temp_name. The format made by
 * atomic_temp_name and the one parsed there must therefore change together.
 */
#include "core/atomic_write.h"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <ctime>
#include <iterator>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/core.h>

#include "core/data_folder_writes.h"
#include "support/text.h"
#include "support/write_failure.h"

namespace caldrow {
namespace {

std::atomic<std::uint64_t> temp_counter{0};

std::uint64_t wall_clock_nanos() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    if (now.tv_sec < 0) return 0;
    return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000u + static_cast<std::uint64_t>(now.tv_nsec);
}

// The last component and the folder of a target, the way path components are usually read:
// "." components and repeated or trailing slashes do not count; a path that ends in ".." or is
// a root has no file name.
struct Split {
    std::string folder;
    std::string name;
};

// Strips trailing slashes and "/." parts in turn: "/a/b/./" loses the slash, then the "/.",
// leaving "/a/b", which splits into "/a" and "b". An empty name, "." or ".." leaves no file to
// write and gives nullopt.
std::optional<Split> split_target(const std::string& path) {
    std::string rest = path;
    for (;;) {
        while (rest.size() > 1 && rest.back() == '/') rest.pop_back();
        if (rest.size() > 2 && rest.ends_with("/.")) {
            rest.resize(rest.size() - 2);
            continue;
        }
        break;
    }
    const auto slash = rest.rfind('/');
    std::string name = slash == std::string::npos ? rest : rest.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    std::string folder = slash == std::string::npos ? std::string() : rest.substr(0, slash);
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    // A target such as "/x" leaves an empty folder before its slash, which means the root; a plain
    // "x" gets "." instead.
    if (slash == 0) folder = "/";
    if (folder.empty()) folder = ".";
    return Split{std::move(folder), std::move(name)};
}

}  // namespace

Result<void> write_all_bytes(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return fail_os(errno);
        }
        // A write may take fewer bytes than asked; the loop goes on with the rest.
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

std::string atomic_temp_name(std::string_view file_name, long pid, std::uint64_t count, std::uint64_t nanos) {
    return fmt::format(".{}.cdw-{}-{}-{:x}.tmp", utf8_lossy(file_name), pid, count, nanos);
}

bool is_atomic_temp_name(std::string_view name) {
    // ".<name>.cdw-<pid>-<count>-<hex nanos>.tmp"
    if (!name.starts_with('.') || !name.ends_with(".tmp")) return false;
    name.remove_suffix(4);
    // The last marker counts, since the file name itself may contain ".cdw-". A position below 2
    // would mean an empty name between the leading dot and the marker.
    const auto marker = name.rfind(".cdw-");
    if (marker == std::string_view::npos || marker < 2) return false;
    std::string_view rest = name.substr(marker + 5);
    auto part = [&rest](bool hex) {
        std::size_t n = 0;
        while (n < rest.size() && (std::isdigit(static_cast<unsigned char>(rest[n])) ||
                                   (hex && rest[n] >= 'a' && rest[n] <= 'f')))
            ++n;
        const bool any = n > 0;
        rest.remove_prefix(n);
        return any;
    };
    auto dash = [&rest] {
        if (!rest.starts_with('-')) return false;
        rest.remove_prefix(1);
        return true;
    };
    // The parts consume rest from left to right, so their order matters and nothing may be left
    // over: "12-0-1f" passes, "12-0-1F" does not.
    return part(false) && dash() && part(false) && dash() && part(true) && rest.empty();
}

void remove_stale_temp_files(const std::filesystem::path& folder, int depth, std::chrono::seconds age) {
    namespace fs = std::filesystem;
    const auto cutoff = fs::file_time_type::clock::now() - age;
    std::error_code ec;
    // Errors are passed over quietly: an unreadable folder ends its loop, an unreadable entry is
    // skipped.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code entry_ec;
        const fs::file_type type = it->symlink_status(entry_ec).type();
        if (entry_ec) continue;
        if (type == fs::file_type::directory) {
            // depth counts down, so 0 looks at the folder's own files only.
            if (depth > 0) remove_stale_temp_files(it->path(), depth - 1, age);
        } else if (type == fs::file_type::regular && is_atomic_temp_name(it->path().filename().native())) {
            const auto changed = fs::last_write_time(it->path(), entry_ec);
            if (!entry_ec && changed < cutoff) fs::remove(it->path(), entry_ec);
        }
    }
}

Result<void> write_file_atomic(const std::filesystem::path& path, std::string_view bytes, mode_t mode) {
    auto target = data_folder_write_target(path);
    if (!target) return std::unexpected(target.error());
    const int at = target->at;
    struct stat info{};
    // A target that does not exist makes fstatat fail, which is the normal case for a new file.
    if (::fstatat(at, target->path.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode)) {
        return fail(fmt::format("{} is a symlink — not writing through it", path_text(path)));
    }
    const auto split = split_target(target->path);
    if (!split) return fail("no file name");

    const std::uint64_t nanos = wall_clock_nanos();
    const std::uint64_t count = temp_counter.fetch_add(1);
    const std::string temp = fmt::format(
        "{}/{}", split->folder == "/" ? "" : split->folder,
        atomic_temp_name(split->name, static_cast<long>(::getpid()), count, nanos));

    // Failures name the target, not the temporary file beside it: that is the file the user knows.
    const int fd = ::openat(at, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) return fail_write(path, errno);

    Result<void> outcome = write_all_bytes(fd, bytes);
    if (!outcome) outcome = fail_write(path, outcome.error().os_error);
    // The first error is kept; an interrupted close is not counted as a failure, as all bytes were
    // already handed over.
    if (::close(fd) != 0 && outcome && errno != EINTR) outcome = fail_write(path, errno);
    // Both names are in one folder, so the rename replaces the target in one step instead of
    // copying.
    if (outcome && ::renameat(at, temp.c_str(), at, target->path.c_str()) != 0) outcome = fail_write(path, errno);
    if (!outcome) ::unlinkat(at, temp.c_str(), 0);
    return outcome;
}

Result<void> create_data_folders(const std::filesystem::path& folder, mode_t mode) {
    namespace fs = std::filesystem;
    // A path with no folder part, passed on by create_parent_folders, needs nothing made.
    if (folder.empty()) return {};
    auto target = data_folder_write_target(folder);
    if (!target) return std::unexpected(target.error());
    // One name after the other, relative to the locked folder inside the data folder, so a folder
    // moved away meanwhile is never made again at its path.
    const fs::path names = fs::path(target->path).lexically_normal();
    const auto levels = std::distance(names.begin(), names.end());
    fs::path made;
    for (const fs::path& name : names) {
        made /= name;
        if (::mkdirat(target->at, made.c_str(), mode) != 0) {
            const int failed = errno;
            // A folder that is there already may say so with another error (a read-only disk);
            // anything else there is not a folder to write into.
            struct stat there{};
            // Flag 0 follows links, so a link to a folder is accepted as a level.
            if (::fstatat(target->at, made.c_str(), &there, 0) == 0 && S_ISDIR(there.st_mode)) continue;
            const int code = failed == EEXIST ? ENOTDIR : failed;
            // The failing folder by its path, as the user knows it.
            fs::path named = folder;
            // Climbs from the full path by the levels not reached: for "/d/a/b/c" with names
            // "a/b/c", failing at "a/b" leaves 3 - 2 = 1 step up, which names "/d/a/b".
            for (auto up = std::distance(made.begin(), made.end()); up < levels; ++up) named = named.parent_path();
            return fail_write(named, code);
        }
    }
    return {};
}

Result<void> create_parent_folders(const std::filesystem::path& path) {
    return create_data_folders(path.parent_path(), 0777);
}

}  // namespace caldrow
