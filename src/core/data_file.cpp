#include "core/data_file.h"

#include <cerrno>
#include <cstdio>
#include <sys/stat.h>

#include <fmt/core.h>

#include "core/atomic_write.h"
#include "support/move_aside.h"
#include "support/read_file.h"
#include "support/text.h"

namespace caldrow {

namespace {

DataFileText read_data_bytes(const std::filesystem::path& path, std::size_t cap) {
    using Outcome = DataFileText::Outcome;
    auto read = read_regular_file(path, cap, /*follow_links=*/false);
    if (read) return {Outcome::read, std::move(read->bytes), {}};
    const int code = read.error().os_error;
    if (code == ENOENT) return {Outcome::missing, {}, {}};
    // What a link points at is no file of the folder's: it is never read, nor written through.
    if (code == ELOOP) return {Outcome::odd, {}, "a symbolic link"};
    if (code != 0) return {Outcome::unreadable, {}, read.error().message};
    // The reader's own refusals (no regular file, too large) carry no system error. A folder in
    // the file's place is plainly unreadable and goes aside like a damaged file.
    struct stat info{};
    if (::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return {Outcome::unreadable, {}, os_error_text(EISDIR)};
    return {Outcome::odd, {}, read.error().message};
}

}  // namespace

DataFileText read_data_file(const std::filesystem::path& path, std::size_t cap) {
    DataFileText read = read_data_bytes(path, cap);
    if (read.text.starts_with("\xEF\xBB\xBF")) read.text.erase(0, 3);
    return read;
}

std::optional<std::string> read_remade_data_file(const std::filesystem::path& path, std::size_t cap) {
    using Outcome = DataFileText::Outcome;
    DataFileText read = read_data_bytes(path, cap);
    if (read.outcome == Outcome::read) return std::move(read.text);
    if (read.outcome == Outcome::missing) return std::nullopt;
    // Left in place, a FIFO would hang the next start again and a folder or a link would keep the
    // file from ever being made: it goes aside, said once.
    auto moved = move_aside(path);
    const std::string line =
        moved ? fmt::format("caldrow: {} isn't a file Caldrow can read: {} — moved to {}", path_text(path), read.error,
                            path_text(*moved))
              : fmt::format("caldrow: {} isn't a file Caldrow can read: {}; it couldn't be moved aside ({}) — going "
                            "on without it",
                            path_text(path), read.error, moved.error().message);
    std::fprintf(stderr, "%s\n", line.c_str());
    return std::nullopt;
}

DamagedFile set_damaged_file_aside(const std::filesystem::path& path, std::string error,
                                   std::optional<std::string> text) {
    DamagedFile damaged{std::move(error), std::move(text), std::nullopt};
    if (auto moved = move_aside(path)) damaged.backup = std::move(*moved);
    return damaged;
}

Result<void> write_data_file(const std::filesystem::path& path, std::string_view text) {
    if (text.size() > kDataFileCap) return std::unexpected(data_file_too_large(path));
    if (auto made = create_parent_folders(path); !made) return made;
    return write_file_atomic(path, text, 0600);
}

Error data_file_too_large(const std::filesystem::path& path) {
    return Error(fmt::format("{} would grow past {}, the most Caldrow reads back — delete or shorten some first",
                             path_text(path), byte_size_text(kDataFileCap)),
                 EFBIG);
}

std::string not_overwriting_sentence(const std::filesystem::path& path) {
    return fmt::format(
        "{} couldn't be read or moved aside, so it isn't being overwritten — move or fix it and restart Caldrow",
        path_text(path));
}

Result<void> move_damaged_file_aside(const std::filesystem::path& path) {
    struct stat info{};
    if (::lstat(path.c_str(), &info) != 0 && errno == ENOENT) return {};  // removed or moved meanwhile
    if (!move_aside(path)) return fail(not_overwriting_sentence(path));
    return {};
}

}  // namespace caldrow
