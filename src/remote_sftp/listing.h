#pragma once
// Reading sftp's "ls -lan" and "pwd" answers, and the order in which remote listings are shown.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "remote_sftp/session.h"
#include "support/json.h"

namespace caldrow {

// One entry of a remote folder as answered to the page.
struct RemoteEntry {
    std::string name;
    bool isDir = false;
    std::uint64_t size = 0;
    std::optional<std::int64_t> modified;
    std::string kind = "other";  // "dir", "file", "symlink" or "other"
    bool linkDir = false;

    bool operator==(const RemoteEntry&) const = default;
};

Json remote_entries_json(const std::vector<RemoteEntry>& entries);

struct SftpEntry {
    std::string name;
    std::uint64_t size = 0;
    std::string kind;
    std::optional<std::int64_t> modified;
};

// One listing line, read with `now` (Unix seconds) to place dates given without a year.
std::optional<SftpEntry> parse_ls_line(std::string_view line, std::int64_t now);
// A command's output as entries, or the status when the output is an error. Lines that follow
// an entry and aren't listing lines belong to its name (a name with line breaks).
std::variant<std::vector<RemoteEntry>, SftpStatus> parse_listing(const std::vector<std::string>& lines, std::int64_t now);
std::optional<std::string> parse_pwd(const std::vector<std::string>& lines);

// Folders first, then by Unicode lower-cased name, bytewise; stable.
void listing_order(std::vector<RemoteEntry>& entries);

}  // namespace caldrow
