#pragma once
// Running agent chats: one table entry per chat id, from its start until its output ends, it is
// killed, or its workspace (or the application) stops it. The lock is held only for lookups,
// inserts and removals, never while a process is waited for.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "claude_chat/chat_flow.h"
#include "claude_chat/chat_outlet.h"
#include "proc/pipe_writer.h"
#include "proc/process_group.h"
#include "proc/unique_fd.h"

namespace caldrow {

class Emitter;

// One running chat. Its three pipes belong to the chat's threads; the entry keeps the input
// channel (dropping it closes the agent's standard input) and the child.
struct ChatSession {
    std::shared_ptr<InputQueue> input;
    std::shared_ptr<ChatFlow> flow;  // shared with the output relay
    std::shared_ptr<ChatOutlet> outlet;  // shared with the output relay
    std::optional<std::string> workspace_id;
    pid_t pid = -1;
    std::optional<int> wait_status;  // once reaped
    UniqueFd reaper_words;           // the reaper's, read once it is reaped (proc/tree_reaper.h)
    std::uint64_t serial = 0;

    ChatSession() = default;
    ChatSession(const ChatSession&) = delete;
    ChatSession& operator=(const ChatSession&) = delete;
    // Closes the input and the flow; a child nobody reaped is reaped in the background.
    ~ChatSession();
};

using ChatHandle = std::unique_ptr<ChatSession>;

class ChatState {
public:
    // Inserts the entry; an entry already under the id is handed back (released by the caller
    // without stopping its process).
    ChatHandle insert(const std::string& id, ChatHandle session);
    // Removes and hands out the entry of `id` (any serial).
    ChatHandle take(const std::string& id);
    // Removes the entry only when its serial is `serial`.
    ChatHandle take_if_serial(const std::string& id, std::uint64_t serial);
    bool contains(const std::string& id) const;
    // Removes every entry of the workspace (every entry at all with nothing).
    std::vector<ChatHandle> take_workspace(const std::optional<std::string>& workspace_id);

    // Queues bytes for the chat's standard input: "no chat: <id>", "chat input closed".
    enum class SendOutcome { sent, no_chat, input_closed };
    SendOutcome send(const std::string& id, std::string bytes);

    // The page has processed `bytes` of the chat's output; an unknown id is ignored.
    void acknowledge(const std::string& id, std::uint64_t bytes);
    // Whether the chat's relay waits for acknowledgements (false for an unknown id).
    bool paused(const std::string& id) const;
    // A message the page gave the chat's adapter (ChatOutlet::adapter_input).
    AdapterInputOutcome adapter_input(const std::string& id, std::uint64_t after, std::string line);
    // Whether a view of the chat is on screen (ChatOutlet::set_on_screen); false for an unknown id.
    bool set_on_screen(const std::string& id, bool shown);

    // The page's web process died: no page shows the chats now, and a crash is not the user's
    // choice to end what their agents do. Each chat runs on, its output from here on kept for the
    // page loaded in its place (the agent blocks on its output once that is more than the flow
    // lets out unacknowledged). Answers how many chats it held.
    std::size_t hold_for_next_page();
    // That next page's start of chat `id` of `workspace_id` adopts it under `token` when it is
    // held: the lines it missed go out first as "chat-event"s, or come with an adapter's journal.
    // Answers nothing when it didn't.
    std::optional<ChatAdoption> adopt(const std::string& id, const std::optional<std::string>& workspace_id, const std::string& token,
               Emitter& events);

private:
    mutable std::mutex mutex_;
    std::unordered_map<std::string, ChatHandle> chats_;
};

// The next start serial (0 first), taken once per program started.
std::uint64_t next_chat_serial();

inline constexpr std::chrono::milliseconds kChatKillGrace{2500};
inline constexpr std::chrono::milliseconds kWorkspaceChatGrace{600};

// The agent's entry for stopping it together with other children (stop_groups): closes the
// flow now (a paused relay reads on); its check reaps the agent into `wait_status`. The session
// must outlive the stop.
GroupStop chat_group_stop(ChatSession& session);

// Stops one chat's agent and everything it started (TERM, `grace`, KILL), then closes its input.
void stop_chat_process(ChatSession& session, std::chrono::milliseconds grace);

// Takes the chats of one workspace (every chat with nothing) out of ChatState and stops them
// together, within one shared grace period, and closes their inputs.
void stop_workspace_chats(ChatState& chats, std::optional<std::string> workspace_id);

}  // namespace caldrow
