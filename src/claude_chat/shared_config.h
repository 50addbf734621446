#pragma once
// What a chat with its own Claude folder borrows from the user's own setup, without changing
// the user's files: enabled plugins ("--plugin-dir"), MCP servers (a generated
// "caldrow-shared-mcp.json" passed with "--mcp-config"), and a resumed session's transcript that
// lies in another of the workspace's Claude folders (moved into the chat's folder).

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/result.h"

namespace caldrow {

// The extra Claude Code arguments; never fails (whatever goes wrong is left out).
std::vector<std::string> shared_claude_config(const std::filesystem::path& config_dir,
                                              const std::optional<std::string>& cwd);

// Moves the session's transcript (and its companion folder and file history) from the first
// candidate folder that holds it into `config_dir`, unless `config_dir` already has it.
Result<void> adopt_resumed_session(const std::vector<std::filesystem::path>& candidates,
                                   const std::filesystem::path& config_dir, const std::string& session_id);

// Renames, or copies and removes across file systems; never replaces an existing target
// ("already there: <path>").
Result<void> move_path(const std::filesystem::path& from, const std::filesystem::path& to);

// "<entry>/<session id>.jsonl" of the first entry of the projects folder holding that regular
// file (links followed), in listing order.
std::optional<std::filesystem::path> find_session_transcript(const std::filesystem::path& projects,
                                                             const std::string& session_id);

}  // namespace caldrow
