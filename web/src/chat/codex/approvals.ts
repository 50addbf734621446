// Codex's approval requests (a command to run, files to change) as the chat's permission prompts,
// and the page's answers as Codex's decisions.
import { isObj, nonBlank, readAskAnswer, statusMessage, str, type Json } from "../adapterKit";
import { changeToolId, changeToolUse, readChanges } from "./items";
import type { CodexRecords } from "./records";
import type { CodexConnection } from "./requests";
import { codexMode, type CodexSession } from "./session";

const METHOD_NOT_FOUND = -32601;

interface Ask {
  rpcId: unknown;
  older: boolean;
  tools: string[];
}

function ruleContent(command: string): string {
  return command.length > 48 ? command.slice(0, 47) + "…" : command;
}

const OLDER_DECISIONS: Record<string, string> = {
  accept: "approved",
  acceptForSession: "approved_for_session",
  decline: "denied",
  cancel: "abort",
};

export class CodexApprovals {
  private asks = new Map<string, Ask>();
  private askCount = 0;

  constructor(
    private readonly connection: CodexConnection,
    private readonly session: CodexSession,
    private readonly records: CodexRecords,
    private readonly emit: (msg: Json) => void,
    /** Whether a request's params name the chat's thread. */
    private readonly forThread: (params: Json) => boolean,
  ) {}

  /** A request of Codex's; the approvals are the ones we handle. */
  onRequest(rpcId: unknown, method: string, params: Json): void {
    switch (method) {
      case "item/commandExecution/requestApproval":
      case "execCommandApproval":
        return this.askCommand(rpcId, method === "execCommandApproval", params);
      case "item/fileChange/requestApproval":
      case "applyPatchApproval":
        return this.askFileChange(rpcId, method === "applyPatchApproval", params);
      default:
        this.connection.refuse(rpcId, METHOD_NOT_FOUND, `Caldrow doesn't handle ${method}`);
    }
  }

  private ask(rpcId: unknown, older: boolean, tools: string[], request: Json): void {
    const requestId = `codex-ask-${++this.askCount}`;
    this.asks.set(requestId, { rpcId, older, tools });
    this.emit({ type: "control_request", request_id: requestId, request: { subtype: "can_use_tool", ...request } });
  }

  private askCommand(rpcId: unknown, older: boolean, params: Json): void {
    const toolId = nonBlank(older ? params.callId : params.itemId) ?? String(rpcId);
    const command = older
      ? (Array.isArray(params.command) ? params.command.map(String).join(" ") : "")
      : (str(params.command) ?? "");
    const input: Json = { command };
    if (nonBlank(params.reason)) input.description = params.reason;
    if (!older && this.forThread(params)) this.records.toolUses(toolId, [{ id: toolId, name: "Bash", input }]);
    const request: Json = { tool_name: "Bash", tool_use_id: toolId, input };
    const host = isObj(params.networkApprovalContext) ? nonBlank(params.networkApprovalContext.host) : undefined;
    if (host) request.decision_reason = `Wants network access to ${host}`;
    if (command !== "")
      request.permission_suggestions = [
        {
          type: "addRules",
          rules: [{ toolName: "Bash", ruleContent: ruleContent(command) }],
          behavior: "allow",
          destination: "session",
        },
      ];
    this.ask(rpcId, older, this.records.hasToolUse(toolId) ? [toolId] : [], request);
  }

  private askFileChange(rpcId: unknown, older: boolean, params: Json): void {
    if (this.session.autoEdits) {
      this.connection.reply(rpcId, { decision: older ? "approved" : "accept" });
      return;
    }
    const itemId = nonBlank(older ? params.callId : params.itemId) ?? String(rpcId);
    const given = readChanges(params.fileChanges);
    const changes = given.length > 0 ? given : this.records.changesOf(itemId);
    const request: Json = {};
    if (changes.length > 0) {
      const use = changeToolUse(itemId, changes[0]);
      request.tool_name = use.name;
      request.input = use.input;
    } else {
      request.tool_name = "Edit";
      request.input = {};
      request.description = "change files";
    }
    request.tool_use_id = itemId;
    const reasons: string[] = [];
    if (nonBlank(params.reason)) reasons.push(params.reason);
    if (nonBlank(params.grantRoot)) reasons.push(`Wants to write under ${params.grantRoot} for the rest of this session`);
    if (changes.length > 1)
      reasons.push(`Also changes ${changes.slice(1).map((c) => c.path.split("/").pop()).join(", ")}`);
    if (reasons.length > 0) request.decision_reason = reasons.join(" · ");
    request.permission_suggestions = [{ type: "setMode", mode: "acceptEdits", destination: "session" }];
    const tools = older ? [] : changes.map((_, i) => changeToolId(itemId, i));
    this.ask(rpcId, older, tools, request);
  }

  /** The page's answer to a prompt: Codex's decision, and an "always" that sets a mode sets it. */
  onAnswer(response: Json): void {
    const requestId = str(response.request_id) ?? "";
    const ask = this.asks.get(requestId);
    if (!ask) return;
    this.asks.delete(requestId);
    const { answer, permissions } = readAskAnswer(response);
    const decision =
      answer === "allowAlways"
        ? "acceptForSession"
        : answer === "allow"
          ? "accept"
          : answer === "denyInterrupt"
            ? "cancel"
            : "decline";
    this.connection.reply(ask.rpcId, { decision: ask.older ? OLDER_DECISIONS[decision] : decision });
    if (answer === "allow" || answer === "allowAlways") {
      const setMode = permissions.find((p) => p.type === "setMode");
      const mode = setMode ? codexMode(setMode.mode) : null;
      if (mode && mode !== this.session.mode) {
        this.session.mode = mode;
        this.emit(statusMessage(null, { permissionMode: mode }));
      }
    } else {
      for (const id of ask.tools) this.records.toolResult({ id, content: "The user declined this.", isError: true });
    }
  }

  /** Codex settled a request itself: its prompts go away. */
  drop(rpcId: unknown): void {
    for (const [requestId, ask] of [...this.asks]) {
      if (ask.rpcId !== rpcId) continue;
      this.asks.delete(requestId);
      this.emit({ type: "control_cancel_request", request_id: requestId });
    }
  }

  /** The turn ended: its prompts can no longer be answered. */
  clear(): void {
    this.asks.clear();
  }
}
