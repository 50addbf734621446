#include "claude_chat/commands.h"

#include <thread>

#include "claude_chat/agent_programs.h"
#include "claude_chat/chat_start.h"
#include "claude_chat/chat_state.h"
#include "claude_chat/folder_trust.h"
#include "claude_shared/workspace_env.h"
#include "lib/command.h"
#include "support/ids.h"
#include "support/json_or_null.h"
#include "workspace/store.h"
#include "workspace/teardown.h"

namespace caldrow {
namespace {

constexpr std::size_t kMaxChatLine = 50'331'648;

Result<Json> chat_start(ChatState& chats, WorkspaceStore& store, Emitter& events, std::string id, std::string token,
                        std::optional<std::string> workspace_id, std::optional<std::string> cwd,
                        std::optional<std::string> resume, std::optional<std::string> model,
                        std::optional<std::string> permission_mode, std::optional<std::string> effort,
                        std::vector<std::string> trusted, std::optional<std::vector<std::string>> allowed_tools,
                        std::optional<std::string> account, std::optional<std::string> agent) {
    ChatStartRequest request{std::move(id),      std::move(token),         std::move(workspace_id),
                             std::move(cwd),     std::move(resume),        std::move(model),
                             std::move(permission_mode), std::move(effort), std::move(trusted),
                             std::move(allowed_tools),   std::move(account), std::move(agent)};
    auto binary = offload([&]() { return start_chat(request, chats, store, events); });
    if (!binary) return std::unexpected(binary.error());
    Json out = Json::object();
    out["binary"] = *binary;
    return out;
}

Result<void> chat_send(ChatState& chats, std::string id, std::string line) {
    if (line.size() > kMaxChatLine) return fail("message too large");
    if (line.find('\n') != std::string::npos) return fail("expected one JSON object");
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
        add("claude", find_claude_binary(key, shell, prepared).has_value());
        for (const auto& spec : agent_specs()) add(spec.id, find_agent_binary(spec, key, shell, prepared).has_value());
        return out;
    });
}

Result<Json> chat_folder_check(WorkspaceStore& store, std::optional<std::string> workspace_id,
                               std::optional<std::string> cwd) {
    if (workspace_id && !is_valid_id(*workspace_id)) return fail("invalid workspace id: " + *workspace_id);
    std::optional<Workspace> workspace;
    if (workspace_id) workspace = find_workspace(store, *workspace_id);
    const PreparedEnv prepared = prepare_workspace_env(workspace, cwd, user_shell());
    FolderScan scan;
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

}  // namespace

void register_chat_commands(Dispatcher& dispatcher) {
    // Deleting a workspace and shutting down stop chats through the workspace module.
    install_chat_stopper([](StateRegistry& state, const std::optional<std::string>& workspace_id) {
        if (auto* chats = state.try_get<ChatState>()) stop_workspace_chats(*chats, workspace_id);
    });
    async_command(dispatcher, "chat_start",
                  {"id", "token", "workspaceId", "cwd", "resume", "model", "permissionMode", "effort", "trusted",
                   "allowedTools", "account", "agent"},
                  chat_start);
    sync_command(dispatcher, "chat_send", {"id", "line"}, chat_send);
    sync_command(dispatcher, "chat_kill", {"id"}, chat_kill);
    async_command(dispatcher, "chat_agents", {"workspaceId"}, chat_agents);
    async_command(dispatcher, "chat_folder_check", {"workspaceId", "cwd"}, chat_folder_check);
}

}  // namespace caldrow
