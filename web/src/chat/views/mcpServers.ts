// The MCP servers of a running chat, as the agent reports them, and the actions on one.
import { requestIfRunning } from "../channel";
import { LONG_TIMEOUT_MS } from "../control";
import { isRecord } from "../../lib/storage";

export interface McpServer {
  name: string;
  status: string;
  tools: number | null;
  error: string | null;
}

export type McpAction = "reconnect" | "off" | "on";

const STATUS_WORDS: Record<string, string> = { connected: "connected", pending: "connecting", "needs-auth": "needs login", failed: "failed", disabled: "off" };
const ACTION_WORDS: Record<McpAction, string> = { reconnect: "reconnecting", off: "turning off", on: "turning on" };

export const NEEDS_LOGIN = "Needs you to log in — run /mcp in Claude Code in a terminal.";

/** The agent's server list; entries without a name are dropped, anything not a list reads as empty. */
export function readServers(answer: unknown): McpServer[] {
  const list = isRecord(answer) && Array.isArray(answer.mcpServers) ? answer.mcpServers : [];
  return list.flatMap((s): McpServer[] => {
    if (!isRecord(s) || typeof s.name !== "string") return [];
    const tools = Array.isArray(s.tools) ? s.tools.length : typeof s.tools === "number" ? s.tools : null;
    return [{ name: s.name, status: typeof s.status === "string" ? s.status : "", tools, error: typeof s.error === "string" ? s.error : null }];
  });
}

/** What a server's row shows; `busy` is the action running on it, if any. */
export function serverRow(s: McpServer, busy: McpAction | null) {
  const connected = s.status === "connected";
  const off = s.status === "disabled";
  return {
    word: busy ? ACTION_WORDS[busy] : (STATUS_WORDS[s.status] ?? s.status),
    toolsText: connected && s.tools != null ? `${s.tools} ${s.tools === 1 ? "tool" : "tools"}` : null,
    canReconnect: s.status === "failed" || s.status === "needs-auth",
    on: !off,
    switchTitle: off ? "Turn on" : "Turn off for this chat",
    switchLabel: off ? `Turn on ${s.name}` : `Turn off ${s.name}`,
    note: s.status === "needs-auth" ? NEEDS_LOGIN : s.status === "failed" ? s.error : null,
  };
}

export const mcpStatus = async (id: string): Promise<McpServer[]> => readServers(await requestIfRunning(id, { subtype: "mcp_status" }));

export function mcpAct(id: string, name: string, action: McpAction): Promise<unknown> {
  if (action === "reconnect") return requestIfRunning(id, { subtype: "mcp_reconnect", serverName: name }, LONG_TIMEOUT_MS);
  return requestIfRunning(id, { subtype: "mcp_toggle", serverName: name, enabled: action === "on" });
}
