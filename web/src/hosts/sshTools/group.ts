// The SSH tools as a tool group of the in-app MCP server: each call gets a host context bound to
// its chat and MCP request; the user's answers come from the host proposals' queue.
import { makeHostTools } from "../hostTools";
import { errorText } from "../../ipc/errors";
import { cancelHostProposals, pendingHostProposals } from "../proposals";
import { emitPageEvent } from "../../lib/events";
import { platformText } from "../../lib/keymap";
import { useWorkspaceState } from "../../state/workspaceState";
import type { McpToolDef, McpToolGroup } from "../../chat/mcp/toolGroup";
import { lowerToolWait, raiseToolWait } from "../../chat/notices";
import { HOST_INSTRUCTIONS, SSH_TOOLS } from "./defs";
import { callSshTool, type HostContext, type ToolAsk } from "./tools";
import type { SshKeyRecord } from "./texts";

/** The MCP request id as the asks keep it. */
export const rpcIdOf = (id: unknown): string | null => (typeof id === "string" || typeof id === "number" ? String(id) : null);

/** Shown texts use this platform's words. */
function localized(ask: ToolAsk): ToolAsk {
  const summary = platformText(ask.summary);
  if (ask.kind === "editor") return { ...ask, summary };
  return { ...ask, summary, title: platformText(ask.title), message: platformText(ask.message) };
}

export function hostContextFor(chatId: string, mcpRequestId: unknown): HostContext {
  const st = useWorkspaceState.getState();
  const session = st.sessions.find((s) => s.id === chatId);
  const workspace = st.workspaces.find((w) => w.id === session?.workspaceId);
  const tools = makeHostTools({
    chatId,
    rpcId: rpcIdOf(mcpRequestId),
    workspaceId: workspace?.id ?? null,
    workspace: workspace?.name ?? "Claude",
    flag: (summary) => raiseToolWait(chatId, summary),
    unflag: () => lowerToolWait(chatId),
    show(sessionId) {
      const shown = useWorkspaceState.getState().sessions.find((s) => s.id === sessionId);
      if (shown) emitPageEvent("open-workspace", { id: shown.workspaceId });
      useWorkspaceState.getState().focusSession(sessionId);
    },
  });
  return {
    ...tools,
    keys: () => tools.keys() as Promise<SshKeyRecord[]>,
    createKey: (input) => tools.createKey(input) as Promise<SshKeyRecord>,
    ask: (ask) => tools.ask(localized(ask)),
  };
}

export const sshToolGroup: McpToolGroup = {
  id: "ssh",
  tools: SSH_TOOLS.map((t) => JSON.parse(platformText(JSON.stringify(t))) as McpToolDef),
  instructions: () => HOST_INSTRUCTIONS.map(platformText),
  async call(name, args, context) {
    try {
      return platformText(await callSshTool(hostContextFor(context.chatId, context.mcpRequestId), name, args));
    } catch (e) {
      throw new Error(platformText(errorText(e)));
    }
  },
  cancel(chatId, mcpRequestId) {
    const rpcId = rpcIdOf(mcpRequestId);
    if (rpcId !== null) cancelHostProposals(chatId, rpcId);
  },
  cancelChat: (chatId) => cancelHostProposals(chatId),
  hasOpen: (chatId) => pendingHostProposals(chatId) > 0,
};
