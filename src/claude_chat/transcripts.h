#pragma once
// Claude Code's transcripts: "<config folder>/projects/<project folder>/<session id>.jsonl",
// written by the agent and only read (or moved to the chat trash) here. Where they are looked
// for, how a working folder names its project folder, and how their lines are read.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.h"

namespace caldrow {

class WorkspaceStore;

// The last 24 MiB of a transcript are all any reader looks at.
inline constexpr std::uint64_t kTranscriptWindow = 25'165'824;

bool is_session_id(std::string_view text);
// Answers the id, or "invalid session id: <id>".
Result<void> check_session_id(std::string_view id);

// Every UTF-16 unit that is not an ASCII letter or digit becomes "-".
std::string project_folder_name(std::string_view folder);

// Not empty, not "." or "..", no "/" or "\".
bool is_plain_file_name(std::string_view name);

enum class TranscriptFolders {
    resume,     // one session wherever it ran: resume_search_dirs
    workspace,  // the workspace's own sessions: workspace_agent_config_dirs
};

// The "projects" folders to read: ".claude/projects" in the home folder without a workspace
// ("no home dir" when there is none); with one, "unknown workspace: <id>" for a malformed or
// unknown id.
Result<std::vector<std::filesystem::path>> transcript_project_dirs(const WorkspaceStore& store,
                                                                   const std::optional<std::string>& workspace_id,
                                                                   TranscriptFolders folders);

// "<entry>/<session id>.jsonl" of the first entry of the projects folder holding that regular
// file (links followed), in listing order.
std::optional<std::filesystem::path> find_session_transcript(const std::filesystem::path& projects,
                                                             const std::string& session_id);

// Calls `on_line` with each line of the file's last 24 MiB (when the file is larger, the first,
// partial line there is skipped): line feed removed, a carriage return kept, invalid UTF-8
// replaced. Stops when `on_line` answers false; a read error ends the reading quietly. Fails
// with the system's text when the file can't be opened or the seek fails.
Result<void> for_each_window_line(const std::filesystem::path& path, const std::function<bool(std::string&)>& on_line);

// The window's lines whose first non-white character is "{", as read.
Result<std::vector<std::string>> read_transcript_lines(const std::filesystem::path& path);

}  // namespace caldrow
