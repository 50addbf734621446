#pragma once
// A chat's history: the lines of the current conversation of a stored Claude Code session, as
// the agent wrote them, for the page to replay.

#include <optional>
#include <string>
#include <vector>

#include "support/result.h"

namespace caldrow {

class WorkspaceStore;

inline constexpr std::size_t kMaxHistoryLines = 5000;

Result<std::vector<std::string>> read_chat_history(const WorkspaceStore& store,
                                                   const std::optional<std::string>& workspace_id,
                                                   const std::string& session_id);

// The conversation picked out of transcript lines (each a line as read): the chain that ends in
// the last chain entry, with the split parts of its replies and their tool results.
std::vector<std::string> conversation_lines(std::vector<std::string> lines);

}  // namespace caldrow
