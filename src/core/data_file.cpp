#include "core/data_file.h"

#include <sys/stat.h>

#include <fmt/core.h>

#include "core/atomic_write.h"
#include "support/move_aside.h"
#include "support/text.h"

namespace caldrow {

DamagedFile set_damaged_file_aside(const std::filesystem::path& path, std::string error,
                                   std::optional<std::string> text) {
    DamagedFile damaged{std::move(error), std::move(text), std::nullopt};
    if (auto moved = move_aside(path)) damaged.backup = std::move(*moved);
    return damaged;
}

Result<void> write_data_file(const std::filesystem::path& path, std::string_view text) {
    if (path.has_parent_path()) {
        std::error_code ec;
        std::filesystem::create_directories(path.parent_path(), ec);
        if (ec) return fail_os(ec.value());
    }
    return write_file_atomic(path, text, 0600);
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
