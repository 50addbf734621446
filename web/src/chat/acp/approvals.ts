// An ACP agent's permission requests as the chat's prompts, and the page's answers as the option
// of the agent's that matches them.
import { isObj, nonBlank, readAskAnswer, str, type Json } from "../adapterKit";
import type { AcpRecords } from "./records";
import { REQUEST_CANCELLED, type AcpConnection } from "./requests";
import { applyToolUpdate, mapToolCall } from "./toolCalls";

interface Ask {
  rpcId: unknown;
  options: Json[];
}

const CANCELLED: Json = { outcome: { outcome: "cancelled" } };

export class AcpApprovals {
  private asks = new Map<string, Ask>();

  constructor(
    private readonly connection: AcpConnection,
    private readonly records: AcpRecords,
    private readonly emit: (msg: Json) => void,
    /** The running turn was stopped: what it asks now is refused at once. */
    private readonly cancelled: () => boolean,
  ) {}

  /** The agent's `session/request_permission`. */
  onRequest(rpcId: unknown, params: Json): void {
    if (this.cancelled()) return this.connection.reply(rpcId, CANCELLED);
    const u = isObj(params.toolCall) ? params.toolCall : {};
    const call = this.records.toolRecord(u);
    applyToolUpdate(call, u);
    this.records.showTool(call);
    const options = (Array.isArray(params.options) ? params.options : []).filter(
      (o: unknown) => isObj(o) && nonBlank(o.optionId) !== undefined,
    );
    const { name, input } = mapToolCall(call);
    const request: Json = { subtype: "can_use_tool", tool_name: name, input, tool_use_id: call.id };
    if (!["Bash", "Edit", "Write"].includes(name) && call.title !== "") {
      request.display_name = name;
      request.description = call.title;
    }
    request.agent_options = options;
    if (options.some((o: Json) => o.kind === "allow_always")) {
      request.permission_suggestions =
        name === "Edit" || name === "Write"
          ? [{ type: "setMode", mode: "acceptEdits", destination: "session" }]
          : [{ type: "addRules", rules: [{ toolName: name }], behavior: "allow", destination: "session" }];
    } else {
      request.suppress_always_allow_rule = true;
    }
    const requestId = `acp-perm-${String(rpcId)}`;
    this.asks.set(requestId, { rpcId, options });
    this.emit({ type: "control_request", request_id: requestId, request });
  }

  /** The page's answer to a prompt. */
  onAnswer(response: Json): void {
    const requestId = str(response.request_id) ?? "";
    const ask = this.asks.get(requestId);
    if (!ask) return;
    this.asks.delete(requestId);
    const { answer } = readAskAnswer(response);
    const order: Record<string, string[]> = {
      allowAlways: ["allow_always", "allow_once"],
      allow: ["allow_once", "allow_always"],
      deny: ["reject_once", "reject_always"],
      denyInterrupt: [],
    };
    const option = order[answer].map((k) => ask.options.find((o) => o.kind === k)).find((o) => o !== undefined);
    this.connection.reply(ask.rpcId, option ? { outcome: { outcome: "selected", optionId: option.optionId } } : CANCELLED);
  }

  /** The agent's `$/cancel_request`: its prompts go away. */
  onCancelRequest(rpcId: unknown): void {
    let found = false;
    for (const [requestId, ask] of [...this.asks]) {
      if (ask.rpcId !== rpcId) continue;
      found = true;
      this.asks.delete(requestId);
      this.emit({ type: "control_cancel_request", request_id: requestId });
    }
    if (found) this.connection.refuse(rpcId, REQUEST_CANCELLED, "Request cancelled");
  }

  /** The turn ended or stopped: every open prompt is answered "cancelled" and taken down. */
  cancelAll(): void {
    for (const [requestId, ask] of this.asks) {
      this.connection.reply(ask.rpcId, CANCELLED);
      this.emit({ type: "control_cancel_request", request_id: requestId });
    }
    this.asks.clear();
  }
}
