// Back-end commands of agent chats, typed.
import { invoke } from "../ipc/bridge";

export interface ChatStartArgs {
  id: string;
  token: string;
  workspaceId: string | null;
  cwd: string | null;
  resume: string | null;
  model: string | null;
  permissionMode: string | null;
  effort: string | null;
  trusted: string[];
  allowedTools: string[];
  account: string | null;
  agent: string | null;
  /** The options the page makes an adapter's chat's adapter with, kept for a page that adopts it. */
  adapterOptions?: string;
  /** Adopt a chat of this id that ran on while the page's web process was replaced. */
  adopt?: boolean;
}

/** The program started, or `resumed` for a chat adopted as it runs (`working` on a turn; an
 *  adapter's chat with its adapter's journal). */
export interface ChatStarted {
  binary?: string;
  resumed?: true;
  working?: boolean;
  journal?: unknown;
}

export interface FolderCheck {
  folder: string | null;
  findings: { file: string; what: string; hash?: string }[];
  mcpServers: string[];
}

export const chatCommands = {
  start: (a: ChatStartArgs) => invoke<ChatStarted | null>("chat_start", { ...a }),
  send: (id: string, line: string) => invoke<null>("chat_send", { id, line }),
  /** A message the page gave the chat's adapter once it had read `after` of the agent's lines. */
  adapterInput: (id: string, after: number, line: string) => invoke<null>("chat_adapter_input", { id, after, line }),
  kill: (id: string) => invoke<null>("chat_kill", { id }),
  ack: (id: string, bytes: number) => invoke<null>("chat_ack", { id, bytes }),
  onScreen: (id: string, shown: boolean) => invoke<null>("chat_on_screen", { id, shown }),
  bypassReason: () => invoke<string | null>("chat_bypass_reason", {}),
  agents: (workspaceId: string | null) => invoke<{ id: string; installed: boolean }[]>("chat_agents", { workspaceId }),
  history: (workspaceId: string | null, sessionId: string) => invoke<string[]>("chat_history", { workspaceId, sessionId }),
  sessions: (workspaceId: string | null, cwd: string | null) => invoke<unknown[]>("chat_sessions", { workspaceId, cwd }),
  remove: (workspaceId: string | null, sessionIds: string[]) => invoke<unknown>("chat_delete", { workspaceId, sessionIds }),
  restore: (workspaceId: string | null, sessionIds: string[]) => invoke<unknown>("chat_restore", { workspaceId, sessionIds }),
  folderCheck: (workspaceId: string | null, cwd: string | null) => invoke<FolderCheck>("chat_folder_check", { workspaceId, cwd }),
  mcpServersRead: (workspaceId: string) => invoke<Record<string, unknown>>("mcp_servers_read", { workspaceId }),
  mcpServersWrite: (workspaceId: string, servers: Record<string, unknown>) => invoke<null>("mcp_servers_write", { workspaceId, servers }),
};
