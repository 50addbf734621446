/*
 * Keeps the table of running chats and stops their agents. One mutex guards the table, and calls
 * to a session's queue, flow and outlet are made under it, so a session can't be taken and
 * destroyed in the middle of a call; nor may such a call come back into ChatState, whose mutex
 * isn't recursive. Stopping a workspace's chats goes the other way: the entries are taken out
 * first, then waited for with the lock free.
 */
#include "claude_chat/chat_state.h"

#include <sys/wait.h>

#include <cerrno>

#include "proc/child_process.h"

namespace caldrow {

// Closing the queue lets its writer end, and closing the flow frees a relay that waits for
// acknowledgements. An unset wait_status means the child may still run or be a zombie, so someone
// must wait for it.
ChatSession::~ChatSession() {
    if (input) input->close_sender();
    if (flow) flow->close();
    if (!wait_status) reap_in_background(pid);
}

ChatHandle ChatState::insert(const std::string& id, ChatHandle session) {
    std::lock_guard lock(mutex_);
    // Moved out before the slot is overwritten, so the old session is destroyed in the caller,
    // after the lock is released.
    ChatHandle replaced;
    auto it = chats_.find(id);
    if (it != chats_.end()) replaced = std::move(it->second);
    chats_[id] = std::move(session);
    return replaced;
}

ChatHandle ChatState::take(const std::string& id) {
    std::lock_guard lock(mutex_);
    auto it = chats_.find(id);
    if (it == chats_.end()) return nullptr;
    ChatHandle out = std::move(it->second);
    chats_.erase(it);
    return out;
}

// Keeps a late caller from removing a successor: if a chat had serial 3 and was started again as
// 4, a call with 3 gets null and leaves 4 alone.
ChatHandle ChatState::take_if_serial(const std::string& id, std::uint64_t serial) {
    std::lock_guard lock(mutex_);
    auto it = chats_.find(id);
    if (it == chats_.end() || it->second->serial != serial) return nullptr;
    ChatHandle out = std::move(it->second);
    chats_.erase(it);
    return out;
}

bool ChatState::contains(const std::string& id) const {
    std::lock_guard lock(mutex_);
    return chats_.contains(id);
}

std::vector<ChatHandle> ChatState::take_workspace(const std::optional<std::string>& workspace_id) {
    std::lock_guard lock(mutex_);
    std::vector<ChatHandle> out;
    for (auto it = chats_.begin(); it != chats_.end();) {
        // Without an id every entry matches, also those of no workspace; an id never matches a
        // chat without one.
        if (!workspace_id || it->second->workspace_id == workspace_id) {
            out.push_back(std::move(it->second));
            it = chats_.erase(it);
        } else {
            ++it;
        }
    }
    return out;
}

ChatState::SendOutcome ChatState::send(const std::string& id, std::string bytes) {
    const ChatOutlet::PageLine read = ChatOutlet::read_page_line(bytes);
    std::lock_guard lock(mutex_);
    auto it = chats_.find(id);
    if (it == chats_.end()) return SendOutcome::no_chat;
    if (it->second->outlet) it->second->outlet->from_page(read);
    return it->second->input->push(std::move(bytes)) ? SendOutcome::sent : SendOutcome::input_closed;
}

AdapterInputOutcome ChatState::adapter_input(const std::string& id, std::uint64_t after, std::string line) {
    std::lock_guard lock(mutex_);
    auto it = chats_.find(id);
    if (it == chats_.end()) return AdapterInputOutcome::no_chat;
    if (!it->second->outlet) return AdapterInputOutcome::no_journal;
    return it->second->outlet->adapter_input(after, std::move(line));
}

void ChatState::acknowledge(const std::string& id, std::uint64_t bytes) {
    std::lock_guard lock(mutex_);
    auto it = chats_.find(id);
    if (it != chats_.end() && it->second->flow) it->second->flow->acknowledge(bytes);
}

bool ChatState::paused(const std::string& id) const {
    std::lock_guard lock(mutex_);
    auto it = chats_.find(id);
    return it != chats_.end() && it->second->flow && it->second->flow->paused();
}

bool ChatState::set_on_screen(const std::string& id, bool shown) {
    std::lock_guard lock(mutex_);
    auto it = chats_.find(id);
    if (it == chats_.end() || !it->second->outlet) return false;
    it->second->outlet->set_on_screen(shown);
    return true;
}

std::size_t ChatState::hold_for_next_page() {
    std::lock_guard lock(mutex_);
    std::size_t held = 0;
    for (auto& [id, session] : chats_) {
        if (!session->outlet) continue;
        // Held first: a line relayed between the two is kept, not counted for the gone page.
        session->outlet->hold();
        if (session->flow) session->flow->forget_sent();
        ++held;
    }
    return held;
}

std::optional<ChatAdoption> ChatState::adopt(const std::string& id, const std::optional<std::string>& workspace_id,
                                             const std::string& token, Emitter& events) {
    std::lock_guard lock(mutex_);
    auto it = chats_.find(id);
    // Both sides may be without a workspace, which counts as a match.
    if (it == chats_.end() || !it->second->outlet || it->second->workspace_id != workspace_id) return std::nullopt;
    auto adopted = it->second->outlet->adopt(events, id, token);
    // The lines held meanwhile go in the journal's copy, which the page doesn't acknowledge.
    if (adopted && adopted->journal && it->second->flow) it->second->flow->forget_sent();
    return adopted;
}

std::uint64_t next_chat_serial() {
    static std::atomic<std::uint64_t> serial{0};
    return serial.fetch_add(1);
}

GroupStop chat_group_stop(ChatSession& session) {
    if (session.flow) session.flow->close();
    return GroupStop{session.pid, [&session] {
        // Once a status is stored the pid isn't waited for again, as the system may have given it
        // to another process.
        if (session.wait_status) return true;
        int status = 0;
        pid_t got;
        do {
            got = ::waitpid(session.pid, &status, WNOHANG);
        } while (got < 0 && errno == EINTR);
        // Zero from WNOHANG means the agent still runs.
        if (got == 0) return false;
        // Reaped here, or (a failed wait) by nobody we could wait for.
        session.wait_status = got == session.pid ? status : -1;
        return true;
    }};
}

void stop_chat_process(ChatSession& session, std::chrono::milliseconds grace) {
    stop_groups({chat_group_stop(session)}, grace);
    if (session.input) session.input->close_sender();
}

void stop_workspace_chats(ChatState& chats, std::optional<std::string> workspace_id) {
    // The stops point into these sessions, which therefore must stay until stop_groups returns.
    // All the agents share one grace of 600 ms, so five chats take no more of it than one.
    std::vector<ChatHandle> sessions = chats.take_workspace(workspace_id);
    std::vector<GroupStop> stops;
    for (auto& session : sessions) stops.push_back(chat_group_stop(*session));
    stop_groups(stops, kWorkspaceChatGrace);
    // Dropping the sessions closes their inputs.
}

}  // namespace caldrow
