#include "core/data_file.h"

#include <cerrno>
#include <sys/stat.h>

#include <fmt/core.h>

#include "core/atomic_write.h"
#include "support/move_aside.h"
#include "support/read_file.h"
#include "support/text.h"

namespace caldrow {

DataFileText read_data_file(const std::filesystem::path& path) {
    using Outcome = DataFileText::Outcome;
    auto read = read_regular_file(path, kDataFileCap, /*follow_links=*/true);
    if (!read) {
        const int code = read.error().os_error;
        if (code == ENOENT) return {Outcome::missing, {}, {}};
        if (code != 0) return {Outcome::unreadable, {}, read.error().message};
        // The reader's own refusals (no regular file, too large) carry no system error. A folder
        // in the file's place is plainly unreadable and goes aside like a damaged file.
        struct stat info{};
        if (::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
            return {Outcome::unreadable, {}, os_error_text(EISDIR)};
        }
        return {Outcome::odd, {}, read.error().message};
    }
    std::string text = std::move(read->bytes);
    if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
    return {Outcome::read, std::move(text), {}};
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
