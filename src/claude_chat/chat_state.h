#pragma once
// Running agent chats. Filled in by the agent-sessions module.

#include <optional>
#include <string>

namespace caldrow {

struct ChatState {};

// Takes the chats of one workspace (every chat with nothing) out of ChatState and stops them
// one after another, each with its grace period.
void stop_workspace_chats(ChatState& chats, std::optional<std::string> workspace_id);

}  // namespace caldrow
