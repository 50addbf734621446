#include "claude_shared/managed_file.h"

#include <string>

#include "core/atomic_write.h"
#include "core/data_file.h"
#include "support/text.h"

namespace fs = std::filesystem;

namespace caldrow {

bool is_managed_text(std::string_view text) {
    std::string_view line = text.substr(0, text.find('\n'));
    if (line.ends_with('\r')) line.remove_suffix(1);
    return trim_unicode(line) == kManagedMarker;
}

void write_managed_file(const fs::path& path, std::string_view text) {
    // What isn't a file of ours to read (a link, a FIFO, a folder, one too large) is the user's.
    const DataFileText existing = read_data_file(path);
    if (existing.outcome == DataFileText::Outcome::missing) {
        if (!create_parent_folders(path)) return;
    } else if (existing.outcome != DataFileText::Outcome::read || !is_valid_utf8(existing.text) ||
               !is_managed_text(existing.text)) {
        return;
    }
    (void)write_file_atomic(path, text, 0600);
}

void link_if_missing(const fs::path& source, const fs::path& target, bool replace_empty_dir) {
    std::error_code ec;
    if (!fs::exists(source, ec)) return;
    // A target that is the source itself would be removed and replaced by a link to itself.
    if (fs::equivalent(source, target, ec)) return;
    ec.clear();
    const auto status = fs::symlink_status(target, ec);
    if (fs::exists(status) || fs::is_symlink(status)) {
        if (!replace_empty_dir || fs::is_symlink(status) || !fs::is_directory(status)) return;
        if (!fs::is_empty(target, ec) || ec) return;
        if (!fs::remove(target, ec)) return;
    }
    fs::create_symlink(source, target, ec);
}

}  // namespace caldrow
