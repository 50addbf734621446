#pragma once
// The commands over stored transcripts: the sessions of a folder, the chat trash, prepared
// compaction summaries and the tool calls of a workspace's latest session.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/json.h"
#include "support/result.h"

namespace caldrow {

class WorkspaceStore;
struct ClockNow;

// Newest first, at most 50 entries from at most 200 summarised transcripts.
Result<Json> list_chat_sessions(const WorkspaceStore& store, const std::optional<std::string>& workspace_id,
                                const std::string& cwd);

inline constexpr std::uint64_t kChatTrashAgeMs = 2'592'000'000;

// Moves the sessions to "chat-trash"; answers the ids moved. The clock's stamp stamps the entries;
// its trusted time ages the old ones (none: nothing expires).
Result<std::vector<std::string>> delete_chats(const WorkspaceStore& store, const std::optional<std::string>& workspace_id,
                                              const std::vector<std::string>& session_ids, const ClockNow& clock);
// Puts trashed sessions back; answers how many.
Result<std::uint64_t> restore_chats(const WorkspaceStore& store, const std::optional<std::string>& workspace_id,
                                    const std::vector<std::string>& session_ids);

// {summary, preCompactTokens} or null.
Result<Json> read_precompact(const WorkspaceStore& store, const std::optional<std::string>& workspace_id,
                             const std::string& session_id);

// The last `limit` tool calls of the workspace's newest transcript, oldest first.
Json list_tool_calls(const std::string& workspace_id, std::uint64_t limit);

}  // namespace caldrow
