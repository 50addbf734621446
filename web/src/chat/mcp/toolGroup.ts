// What a group of the page's MCP tools is made of; the server and the groups both build on it.
export interface McpToolDef {
  name: string;
  title: string;
  description: string;
  annotations: { readOnlyHint?: boolean; destructiveHint?: boolean; openWorldHint?: boolean; title?: string };
  inputSchema: { type: "object"; properties: Record<string, unknown>; required?: string[] };
}

/** What a tool call knows about where it comes from. */
export interface McpCallContext {
  chatId: string;
  /** The id of the MCP request (tools/call) inside the control request. */
  mcpRequestId: unknown;
}

export interface McpToolGroup {
  id: string;
  tools: readonly McpToolDef[];
  /** Lines for the server's instructions; groups are asked in order. */
  instructions(chatId: string): string[] | Promise<string[]>;
  /** Answers the tool's one text, or throws an Error whose message is told to the agent. */
  call(name: string, args: Record<string, unknown>, context: McpCallContext): Promise<string>;
  /** Cancels the confirmations a call with this MCP request id waits for. */
  cancel?(chatId: string, mcpRequestId: unknown): void;
  /** Cancels every open confirmation of a chat (it stopped). */
  cancelChat?(chatId: string): void;
  /** Whether a chat has an open confirmation of this group. */
  hasOpen?(chatId: string): boolean;
}
