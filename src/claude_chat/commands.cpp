/*
 * Answers the page's commands about chats: starting, feeding and killing them, their history, the
 * folder and server settings around them, and images and text from the clipboard. The handlers
 * pass the work to the chat table, the workspace store or the file readers, and turn the results
 * into JSON or an error text. Much of the file work runs through offload, whose result the handler
 * waits for before it answers, so the lambdas may capture parameters by reference. The
 * registration at the end ties handlers to command names and gives the workspace module the means
 * to stop chats.
 */
#include "claude_chat/commands.h"

#include <thread>

#include "claude_chat/agent_programs.h"
#include "claude_chat/chat_start.h"
#include "claude_chat/chat_state.h"
#include "claude_chat/folder_trust.h"
#include "claude_chat/history.h"
#include "claude_chat/images.h"
#include "claude_chat/mcp_servers.h"
#include "claude_chat/transcript_commands.h"
#include "claude_shared/config_dirs.h"
#include "claude_shared/workspace_env.h"
#include "core/command.h"
#include "core/trusted_clock.h"
#include "platform/clipboard.h"
#include "support/text.h"
#include "support/ids.h"
#include "support/json_or_null.h"
#include "workspace/store.h"
#include "workspace/teardown.h"

namespace caldrow {
namespace {

// 48 times 1024 times 1024 bytes, the limit for a line to the agent and for one to an adapter
// alike; a line of exactly that size passes.
constexpr std::size_t kMaxChatLine = 50'331'648;

Result<Json> chat_start(ChatState& chats, WorkspaceStore& store, Emitter& events, std::string id, std::string token,
                        std::optional<std::string> workspace_id, std::optional<std::string> cwd,
                        std::optional<std::string> resume, std::optional<std::string> model,
                        std::optional<std::string> permission_mode, std::optional<std::string> effort,
                        std::vector<std::string> trusted, std::optional<std::vector<std::string>> allowed_tools,
                        std::optional<std::string> account, std::optional<std::string> agent,
                        std::optional<std::string> adapter_options, std::optional<bool> adopt) {
    // Filled by position, so the order here must be that of the struct's fields: several
    // neighbours are of the same type, and a swapped pair would still compile.
    ChatStartRequest request{std::move(id),      std::move(token),         std::move(workspace_id),
                             std::move(cwd),     std::move(resume),        std::move(model),
                             std::move(permission_mode), std::move(effort), std::move(trusted),
                             std::move(allowed_tools),   std::move(account), std::move(agent),
                             std::move(adapter_options), adopt.value_or(false)};
    auto started = offload([&]() { return start_chat(request, chats, store, events); });
    if (!started) return std::unexpected(started.error());
    Json out = Json::object();
    // The answer has one of two shapes: a fresh start gives just binary, the program's path, and
    // an adoption gives resumed and working, with journal added for an adapter's chat.
    if (!started->resumed) {
        out["binary"] = started->program;
        return out;
    }
    out["resumed"] = true;
    out["working"] = started->working;
    // Each input goes with the count of agent lines read before it, so both can be replayed in
    // their old order: an input with after 2 belongs behind the second line.
    if (const auto& journal = started->journal) {
        Json inputs = Json::array();
        for (const AdapterInput& input : journal->inputs) inputs.push_back({{"after", input.after}, {"line", input.line}});
        out["journal"] = {{"options", journal->options}, {"lines", journal->lines},  {"inputs", std::move(inputs)},
                          {"written", journal->written}, {"unseenFrom", journal->unseen_from}};
    }
    return out;
}

Result<void> chat_send(ChatState& chats, std::string id, std::string line) {
    if (line.size() > kMaxChatLine) return fail("message too large");
    // A message is one line on the agent's input, so a line break inside would split it in two.
    // The one that ends the message is added below, after the checks.
    if (line.find('\n') != std::string::npos) return fail("expected one JSON object");
    // Just the first character past the blanks is looked at: {"a":1} after two spaces passes,
    // while [1] and a blank line don't. The JSON itself isn't parsed here.
    const auto first = line.find_first_not_of(" \t\r\f\v");
    if (first == std::string::npos || line[first] != '{') return fail("expected one JSON object");
    line += '\n';
    switch (chats.send(id, std::move(line))) {
        case ChatState::SendOutcome::sent: return {};
        case ChatState::SendOutcome::no_chat: return fail("no chat: " + id);
        case ChatState::SendOutcome::input_closed: return fail("chat input closed");
    }
    return {};
}

// Succeeds for an unknown id too, so an acknowledgement that arrives after its chat has ended is
// no error.
Result<void> chat_ack(ChatState& chats, std::string id, std::uint64_t bytes) {
    chats.acknowledge(id, bytes);
    return {};
}

// Unlike chat_send it asks for no particular shape and adds no line break: the line goes to the
// chat's journal and not to the agent.
Result<void> chat_adapter_input(ChatState& chats, std::string id, std::uint64_t after, std::string line) {
    if (line.size() > kMaxChatLine) return fail("message too large");
    switch (chats.adapter_input(id, after, std::move(line))) {
        case AdapterInputOutcome::taken: return {};
        case AdapterInputOutcome::no_chat: return fail("no chat: " + id);
        case AdapterInputOutcome::no_journal: return fail("not a chat spoken to through an adapter: " + id);
        case AdapterInputOutcome::past_the_agent:
            return fail("more lines read than the agent of " + id + " printed: " + std::to_string(after));
    }
    return {};
}

Result<void> chat_on_screen(ChatState& chats, std::string id, bool shown) {
    if (!chats.set_on_screen(id, shown)) return fail("no chat: " + id);
    return {};
}

// The entry leaves the table at once, so sends fail and the id can be started anew while the old
// agent is still being stopped. The stop may take its whole grace of 2.5 seconds, so it runs on a
// thread of its own, which owns the session and destroys it at the end. An unknown id succeeds, as
// there is nothing to kill.
Result<void> chat_kill(ChatState& chats, std::string id) {
    if (ChatHandle session = chats.take(id)) {
        std::thread([session = std::shared_ptr<ChatSession>(std::move(session))] {
            stop_chat_process(*session, kChatKillGrace);
        }).detach();
    }
    return {};
}

Result<Json> chat_agents(WorkspaceStore& store, std::optional<std::string> workspace_id) {
    std::optional<Workspace> workspace;
    // An invalid id counts as no workspace here, so the answer is then about the environment
    // without one instead of an error.
    if (workspace_id && is_valid_id(*workspace_id)) workspace = find_workspace(store, *workspace_id);
    return offload([&]() -> Result<Json> {
        const std::string shell = user_shell();
        const PreparedEnv prepared = prepare_workspace_env(workspace, std::nullopt, shell);
        const std::string key = workspace ? workspace->id : "";
        Json out = Json::array();
        auto add = [&](std::string_view id, bool installed) {
            Json entry = Json::object();
            entry["id"] = std::string(id);
            entry["installed"] = installed;
            out.push_back(std::move(entry));
        };
        // A failed search just means not installed; its error text is dropped. Claude comes first,
        // then the others in the order of their specs.
        add("claude", find_claude_binary(key, shell, prepared).has_value());
        for (const auto& spec : agent_specs()) add(spec.id, find_agent_binary(spec, key, shell, prepared).has_value());
        return out;
    });
}

// Why the mode picker offers no Bypass, or null when it can.
Result<Json> chat_bypass_reason() {
    // The same test start_chat hands to claude_chat_args, so the picker and the start go by one
    // fact.
    if (runs_as_root()) return Json(std::string(kNoBypassAsRoot));
    return Json(nullptr);
}

Result<Json> chat_folder_check(WorkspaceStore& store, std::optional<std::string> workspace_id,
                               std::optional<std::string> cwd) {
    if (workspace_id && !is_valid_id(*workspace_id)) return fail("invalid workspace id: " + *workspace_id);
    std::optional<Workspace> workspace;
    if (workspace_id) workspace = find_workspace(store, *workspace_id);
    const PreparedEnv prepared = prepare_workspace_env(workspace, cwd, user_shell());
    FolderScan scan;
    // Without an absolute folder the scan stays empty, and the answer has no findings; folder is
    // then null or the relative path as it stands.
    if (prepared.cwd && prepared.cwd->starts_with('/')) scan = scan_project_folder(*prepared.cwd);
    Json out = Json::object();
    out["folder"] = json_or_null(prepared.cwd);
    Json findings = Json::array();
    for (const auto& finding : scan.findings) {
        Json entry = Json::object();
        entry["file"] = finding.file;
        entry["what"] = finding.what;
        entry["hash"] = finding.hash;
        findings.push_back(std::move(entry));
    }
    out["findings"] = std::move(findings);
    out["mcpServers"] = scan.mcp_servers;
    return out;
}

Result<Json> mcp_servers_read(std::string workspace_id) {
    if (!is_valid_id(workspace_id)) return fail("invalid workspace id");
    return read_mcp_servers(workspace_config_dir(workspace_id));
}

Result<void> mcp_servers_write(WorkspaceStore& store, std::string workspace_id, Json servers) {
    if (!is_valid_id(workspace_id)) return fail("invalid workspace id");
    if (!servers.is_object()) return fail("mcpServers must be a JSON object");
    // A home folder is made only for a workspace that exists.
    if (!find_workspace(store, workspace_id)) return fail("unknown workspace: " + workspace_id);
    return write_mcp_servers(workspace_config_dir(workspace_id), servers);
}

Result<Json> chat_history(WorkspaceStore& store, std::optional<std::string> workspace_id, std::string session_id) {
    return offload([&]() -> Result<Json> {
        auto lines = read_chat_history(store, workspace_id, session_id);
        if (!lines) return std::unexpected(lines.error());
        return Json(std::move(*lines));
    });
}

Result<Json> chat_sessions(WorkspaceStore& store, std::optional<std::string> workspace_id, std::string cwd) {
    return offload([&]() { return list_chat_sessions(store, workspace_id, cwd); });
}

Result<Json> chat_delete(WorkspaceStore& store, std::optional<std::string> workspace_id,
                         std::vector<std::string> session_ids) {
    return offload([&]() -> Result<Json> {
        auto moved = delete_chats(store, workspace_id, session_ids, clock_now());
        if (!moved) return std::unexpected(moved.error());
        return Json(std::move(*moved));
    });
}

Result<Json> chat_restore(WorkspaceStore& store, std::optional<std::string> workspace_id,
                          std::vector<std::string> session_ids) {
    return offload([&]() -> Result<Json> {
        auto count = restore_chats(store, workspace_id, session_ids);
        if (!count) return std::unexpected(count.error());
        return Json(*count);
    });
}

Result<Json> chat_precompact(WorkspaceStore& store, std::optional<std::string> workspace_id, std::string session_id) {
    return offload([&]() { return read_precompact(store, workspace_id, session_id); });
}

Result<Json> claude_tool_calls(std::string workspace_id, std::optional<std::uint64_t> limit) {
    // 30 when the page names no limit; a limit of 0 is passed on as 0.
    return offload([&]() -> Result<Json> { return list_tool_calls(workspace_id, limit.value_or(30)); });
}

Result<std::string> read_image_attachment(std::string path) {
    return offload([&]() { return read_image_file(path, ImageMode::attachment); });
}

Result<std::string> read_image_preview(std::string path) {
    return offload([&]() { return read_image_file(path, ImageMode::preview); });
}

Result<Json> save_clipboard_image(ClipboardAccess& clipboard) {
    // The clipboard is read before the offload, and just the saving goes to it. The page gets an
    // error when the read or the saving failed, null when there is no PNG to take, and otherwise
    // the path of the saved file.
    auto png = clipboard.get().read_png();
    if (!png) return std::unexpected(png.error());
    if (!*png) return Json(nullptr);
    return offload([&]() -> Result<Json> {
        auto saved = save_paste(**png, "png");
        if (!saved) return std::unexpected(saved.error());
        return Json(path_text(*saved));
    });
}

Result<std::string> save_dropped_image(std::vector<std::uint8_t> bytes, std::string ext) {
    return offload([&]() -> Result<std::string> {
        // The bytes are viewed in place and not copied first, which holds because the vector lives
        // until the offload is done. The page's extension goes through dropped_image_extension and
        // isn't used as it came.
        auto saved = save_paste(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                                dropped_image_extension(ext));
        if (!saved) return std::unexpected(saved.error());
        return path_text(*saved);
    });
}

Result<std::string> read_clipboard_text(ClipboardAccess& clipboard) { return clipboard.get().read_text(); }

Result<void> write_clipboard_text(ClipboardAccess& clipboard, std::string text) {
    return clipboard.get().write_text(text);
}

}  // namespace

// The name lists stand in the order of the handlers' parameters, leaving out what the application
// supplies itself, such as the chat table, the store or the clipboard: for chat_ack, id and bytes
// are the second and third parameter. Two names in the wrong order would still compile.
void register_chat_commands(Dispatcher& dispatcher) {
    // Deleting a workspace and shutting down stop chats through the workspace module.
    install_chat_stopper([](StateRegistry& state, const std::optional<std::string>& workspace_id) {
        // Without a ChatState there are no chats to stop. No workspace id stops them all.
        if (auto* chats = state.try_get<ChatState>()) stop_workspace_chats(*chats, workspace_id);
    });
    // The handlers that call offload are registered as async; the sync ones do their work in the
    // call itself, apart from the stop that chat_kill leaves to its thread.
    async_command(dispatcher, "chat_start",
                  {"id", "token", "workspaceId", "cwd", "resume", "model", "permissionMode", "effort", "trusted",
                   "allowedTools", "account", "agent", "adapterOptions", "adopt"},
                  chat_start);
    sync_command(dispatcher, "chat_adapter_input", {"id", "after", "line"}, chat_adapter_input);
    sync_command(dispatcher, "chat_send", {"id", "line"}, chat_send);
    sync_command(dispatcher, "chat_ack", {"id", "bytes"}, chat_ack);
    sync_command(dispatcher, "chat_on_screen", {"id", "shown"}, chat_on_screen);
    sync_command(dispatcher, "chat_kill", {"id"}, chat_kill);
    async_command(dispatcher, "chat_agents", {"workspaceId"}, chat_agents);
    sync_command(dispatcher, "mcp_servers_read", {"workspaceId"}, mcp_servers_read);
    sync_command(dispatcher, "mcp_servers_write", {"workspaceId", "servers"}, mcp_servers_write);
    async_command(dispatcher, "chat_history", {"workspaceId", "sessionId"}, chat_history);
    async_command(dispatcher, "chat_sessions", {"workspaceId", "cwd"}, chat_sessions);
    async_command(dispatcher, "chat_delete", {"workspaceId", "sessionIds"}, chat_delete);
    async_command(dispatcher, "chat_restore", {"workspaceId", "sessionIds"}, chat_restore);
    async_command(dispatcher, "chat_precompact", {"workspaceId", "sessionId"}, chat_precompact);
    async_command(dispatcher, "claude_tool_calls", {"workspaceId", "limit"}, claude_tool_calls);
    async_command(dispatcher, "read_image_attachment", {"path"}, read_image_attachment);
    async_command(dispatcher, "read_image_preview", {"path"}, read_image_preview);
    async_command(dispatcher, "save_clipboard_image", {}, save_clipboard_image);
    async_command(dispatcher, "save_dropped_image", {"bytes", "ext"}, save_dropped_image);
    async_command(dispatcher, "read_clipboard_text", {}, read_clipboard_text);
    async_command(dispatcher, "write_clipboard_text", {"text"}, write_clipboard_text);
    async_command(dispatcher, "chat_folder_check", {"workspaceId", "cwd"}, chat_folder_check);
    sync_command(dispatcher, "chat_bypass_reason", {}, chat_bypass_reason);
}

}  // namespace caldrow
