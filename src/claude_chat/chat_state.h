#pragma once
// Running agent chats. Filled in by the agent-sessions module.

namespace caldrow {

struct ChatState {};

}  // namespace caldrow
