#pragma once
// The folder trust check: before Claude Code starts in a folder, the folder's Claude settings
// files and the ".mcp.json" files above it are scanned read-only, and every item that can run
// or configure something becomes a finding with a stable hash. The page keeps the hashes the
// user trusted; chat_start refuses to start while a finding's hash is not among them.

#include <optional>
#include <string>
#include <vector>

namespace caldrow {

struct FolderFinding {
    std::string file;  // relative to the scanned folder when inside it, else the whole path
    std::string what;
    std::string hash;  // SHA-256 hex of file, "\0", the finding's hash input
};

struct FolderScan {
    std::vector<FolderFinding> findings;
    std::vector<std::string> mcp_servers;
};

// `folder` is absolute. Nothing is found when it is no folder (gone, or a file in its place).
FolderScan scan_project_folder(const std::string& folder);

// The first finding whose hash is not in `trusted`.
std::optional<FolderFinding> check_folder_trust(const std::string& folder, const std::vector<std::string>& trusted);

// Compact JSON with object members in ascending byte order of their keys.
std::string canonical_json_text(std::string_view json_text);

// Control and direction characters blanked, white space collapsed, cut to `limit` characters
// with "…".
std::string clip_text(std::string_view text, std::size_t limit);

}  // namespace caldrow
