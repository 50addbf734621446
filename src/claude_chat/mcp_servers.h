#pragma once
// The MCP servers of a workspace's Claude Code: the `mcpServers` member of ".claude.json" in the
// workspace's Claude folder. Every other member of that file belongs to the agent and is kept.

#include <filesystem>

#include "support/json.h"
#include "support/result.h"

namespace caldrow {

// The member, or {} for a missing, unreadable or malformed file or member.
Json read_mcp_servers(const std::filesystem::path& config_dir);

// Replaces the member (creating the folder and file when missing); never overwrites a file it
// cannot read or parse. Written pretty with two spaces, mode 0600.
Result<void> write_mcp_servers(const std::filesystem::path& config_dir, const Json& servers);

}  // namespace caldrow
