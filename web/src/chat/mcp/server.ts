// The page's own MCP server "caldrow": agents reach it through `mcp_message` control requests.
// Tools come in groups; the task-board tools are built in, other groups (such as the SSH tools)
// register themselves with registerMcpToolGroup and follow them in "tools/list".
import { isRecord } from "../protocol";
import { taskToolGroup } from "./tasks";
import type { McpToolDef, McpToolGroup } from "./toolGroup";

const groups: McpToolGroup[] = [taskToolGroup];

/** Adds a group of tools after the ones already there (a group with the same id is replaced). */
export function registerMcpToolGroup(group: McpToolGroup): void {
  const at = groups.findIndex((g) => g.id === group.id);
  if (at >= 0) groups[at] = group;
  else groups.push(group);
}

export function mcpTools(): McpToolDef[] {
  return groups.flatMap((g) => [...g.tools]);
}

/** The names the agent calls the in-app tools by, in "tools/list" order. */
export function inAppToolNames(): string[] {
  return mcpTools().map((t) => `mcp__caldrow__${t.name}`);
}

export function cancelMcpConfirmations(chatId: string): void {
  for (const g of groups) g.cancelChat?.(chatId);
}

export function hasOpenMcpConfirmations(chatId: string): boolean {
  return groups.some((g) => g.hasOpen?.(chatId) ?? false);
}

export const DEFAULT_PROTOCOL_VERSION = "2025-06-18";

function toolResult(text: string, isError = false): Record<string, unknown> {
  const out: Record<string, unknown> = { content: [{ type: "text", text }] };
  if (isError) out.isError = true;
  return out;
}

function errorMessage(e: unknown): string {
  const text = e instanceof Error ? e.message : String(e);
  return text.replace(/^Error: /, "");
}

/** Answers one MCP message (`request.message` of an `mcp_message` control request). */
export async function answerMcpMessage(chatId: string, _controlRequestId: string, request: Record<string, unknown>): Promise<Record<string, unknown>> {
  const message = isRecord(request.message) ? request.message : {};
  const method = typeof message.method === "string" ? message.method : "";
  const params = isRecord(message.params) ? message.params : {};
  if (method === "notifications/cancelled") {
    for (const g of groups) g.cancel?.(chatId, params.requestId);
  }
  if (!("id" in message) || message.id === undefined || message.id === null) return { jsonrpc: "2.0", result: {}, id: 0 };
  const id = message.id;
  const reply = (result: unknown) => ({ jsonrpc: "2.0", id, result });
  switch (method) {
    case "initialize": {
      const lines: string[] = [];
      for (const g of groups) lines.push(...(await g.instructions(chatId)));
      const result: Record<string, unknown> = {
        protocolVersion: typeof params.protocolVersion === "string" ? params.protocolVersion : DEFAULT_PROTOCOL_VERSION,
        capabilities: { tools: {} },
        serverInfo: { name: "caldrow", version: "1.0.0" },
      };
      if (lines.length) result.instructions = lines.join("\n");
      return reply(result);
    }
    case "ping":
      return reply({});
    case "tools/list":
      return reply({ tools: mcpTools() });
    case "tools/call": {
      const name = typeof params.name === "string" ? params.name : "";
      const args = isRecord(params.arguments) ? params.arguments : {};
      const group = groups.find((g) => g.tools.some((t) => t.name === name)) ?? taskToolGroup;
      try {
        return reply(toolResult(await group.call(name, args, { chatId, mcpRequestId: id })));
      } catch (e) {
        return reply(toolResult(errorMessage(e), true));
      }
    }
    default:
      return { jsonrpc: "2.0", id, error: { code: -32601, message: `Method not found: ${method}` } };
  }
}
