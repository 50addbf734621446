#include "claude_chat/chat_state.h"

namespace caldrow {

// Placeholder until the agent-sessions module runs chats.
void stop_workspace_chats(ChatState&, std::optional<std::string>) {}

}  // namespace caldrow
