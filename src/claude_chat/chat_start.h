#pragma once
// chat_start: validates the page's request, prepares the workspace's environment and Claude
// folder, finds and starts the agent program with its pipes, and registers the chat.

#include <optional>
#include <string>
#include <vector>

#include "claude_chat/adapter_journal.h"
#include "support/result.h"

namespace caldrow {

class ChatState;
class Emitter;
class WorkspaceStore;

struct ChatStartRequest {
    std::string id;
    std::string token;
    std::optional<std::string> workspace_id;
    std::optional<std::string> cwd;
    std::optional<std::string> resume;
    std::optional<std::string> model;
    std::optional<std::string> permission_mode;
    std::optional<std::string> effort;
    std::vector<std::string> trusted;
    std::optional<std::vector<std::string>> allowed_tools;
    std::optional<std::string> account;
    std::optional<std::string> agent;
    // The options the page made its adapter with, for an agent it speaks to through one; kept for
    // a page that adopts the chat after a crash.
    std::optional<std::string> adapter_options;
    // Take over a chat of this id that ran on while the page's web process was replaced.
    bool adopt = false;
};

struct ChatStarted {
    std::string program;  // the path of the program started
    // The chat ran on while the page's web process was replaced, and this start adopted it;
    // `working` when its agent works on a turn.
    bool resumed = false;
    bool working = false;
    std::optional<AdapterJournalCopy> journal;  // an adapter's chat adopted
};

// Starts the chat; a chat held for the page loaded after a crash is adopted instead, as it runs.
Result<ChatStarted> start_chat(const ChatStartRequest& request, ChatState& chats, const WorkspaceStore& store,
                               Emitter& events);

}  // namespace caldrow
