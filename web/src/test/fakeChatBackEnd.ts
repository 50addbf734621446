// The chat commands of the back end for page tests: a folder without findings, no MCP servers of
// its own, and an agent that starts; `more` adds or replaces handlers.
import { installFakeBridge, type FakeBridge, type Handler } from "./fakeBridge";

export function installFakeChatBackEnd(more: Record<string, Handler> = {}): FakeBridge {
  return installFakeBridge({
    chat_folder_check: () => ({ folder: "/w", findings: [], mcpServers: [] }),
    mcp_servers_read: () => ({}),
    app_version: () => "0.3.13",
    chat_start: () => "/bin/claude",
    chat_kill: () => null,
    chat_send: () => null,
    chat_adapter_input: () => null,
    chat_ack: () => null,
    chat_bypass_reason: () => null,
    ...more,
  });
}
