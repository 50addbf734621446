// Test driver for the protocol adapters: feeds page messages and agent lines, and keeps what
// each step produced in parsed form.
import type { AdapterOutput, Json } from "./adapterKit";

export interface Adapter {
  fromChat(message: Json): AdapterOutput;
  fromAgent(line: string): AdapterOutput;
}

export interface Step {
  agent: Json[];
  chat: Json[];
}

export class AdapterDriver<A extends Adapter> {
  constructor(readonly adapter: A) {}

  private step(out: AdapterOutput): Step {
    return { agent: out.toAgent.map((l) => JSON.parse(l)), chat: out.toChat };
  }

  page(message: Json): Step {
    return this.step(this.adapter.fromChat(message));
  }

  agent(message: Json | string): Step {
    return this.step(this.adapter.fromAgent(typeof message === "string" ? message : JSON.stringify(message)));
  }

  user(text: string, uuid = "u-" + text): Step {
    return this.page({ type: "user", uuid, message: { role: "user", content: text }, parent_tool_use_id: null });
  }

  control(requestId: string, request: Json): Step {
    return this.page({ type: "control_request", request_id: requestId, request });
  }

  answerAsk(requestId: string, response: Json): Step {
    return this.page({ type: "control_response", response: { subtype: "success", request_id: requestId, response } });
  }
}

/** The control answer to one page request in a step's chat output. */
export function controlAnswer(step: Step, requestId: string): Json | undefined {
  return step.chat.find((m) => m.type === "control_response" && m.response?.request_id === requestId)?.response;
}

/** Chat messages reduced to short labels, for comparing sequences. */
export function kinds(step: Step): string[] {
  return step.chat.map((m) => {
    if (m.type === "stream_event") return `stream:${m.event.type}`;
    if (m.type === "system") return `system:${m.subtype}${m.status ? ":" + m.status : ""}`;
    if (m.type === "assistant") {
      if (m.error) return `error:${m.error}`;
      const b = m.message.content[0];
      return b.type === "tool_use" ? `tool_use:${b.name}` : `assistant:${b.text}`;
    }
    if (m.type === "user") {
      const c = m.message.content;
      if (typeof c === "string") return `user:${c}`;
      return c[0].type === "tool_result" ? `tool_result:${c[0].tool_use_id}` : `user:${c[0].text}`;
    }
    if (m.type === "result") return `result:${m.is_error ? "error" : "ok"}`;
    return m.type;
  });
}
