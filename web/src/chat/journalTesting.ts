// A Codex chat at work for tests of its adoption: the adapter as the page drives it, and its journal
// as the back end keeps it.
import type { AgentAdapter } from "./adapter";
import type { AdapterOptions, Json } from "./adapterKit";
import type { AdapterJournal } from "./adapterAdoption";
import { CodexAdapter } from "./codex/codexAdapter";
import type { OutboundLine } from "./protocol";

export const OPTIONS: AdapterOptions = { cwd: "/w", resume: null, model: null, mode: null, clientVersion: "0.3.13" };

/** An adapter at work as the page drives it, journaled as the back end journals it. */
export class Journaled {
  readonly journal: AdapterJournal = { options: JSON.stringify(OPTIONS), lines: [], inputs: [], written: 0, unseenFrom: 0 };
  /** Every line the adapter made for the agent, written or not. */
  readonly made: string[] = [];
  pageGone = false;

  constructor(readonly adapter: AgentAdapter = new CodexAdapter(OPTIONS)) {}

  page(msg: Json): Json[] {
    this.journal.inputs.push({ after: this.journal.lines.length, line: JSON.stringify(msg) });
    return this.took(this.adapter.fromChat(msg as OutboundLine));
  }

  agent(msg: Json): Json[] {
    this.journal.lines.push(JSON.stringify(msg));
    if (this.pageGone) return [];
    return this.took(this.adapter.fromAgent(JSON.stringify(msg)));
  }

  /** The page's web process dies; the back end holds what comes from here on. */
  crash(): void {
    this.pageGone = true;
    this.journal.unseenFrom = this.journal.lines.length;
  }

  private took(out: { toAgent: string[]; toChat: Json[] }): Json[] {
    this.made.push(...out.toAgent);
    this.journal.written += out.toAgent.length;
    return out.toChat;
  }

  /** The agent's request this adapter sent last for `method`. */
  sent(method: string): Json {
    const line = [...this.made].reverse().find((l) => JSON.parse(l).method === method);
    if (!line) throw new Error(`no ${method}`);
    return JSON.parse(line);
  }
}

export const note = (method: string, params: Json = {}) => ({ method, params: { threadId: "th-1", ...params } });
export const user = (text: string) => ({ type: "user", uuid: "u-" + text, message: { role: "user", content: [{ type: "text", text }] }, parent_tool_use_id: null });
export const ask = { id: 40, method: "item/commandExecution/requestApproval", params: { threadId: "th-1", itemId: "c1", command: "make", reason: "to build" } };

/** A chat whose first turn said "Hello" and whose second asks to run `make`. */
export function chatAsking(): Journaled {
  const j = new Journaled();
  j.page({ type: "control_request", request_id: "init-1", request: { subtype: "initialize" } });
  j.agent({ id: j.sent("initialize").id, result: { userAgent: "codex/1" } });
  j.agent({ id: j.sent("account/read").id, result: { account: { type: "chatgpt", email: "me@example.com" } } });
  j.agent({ id: j.sent("model/list").id, result: { data: [{ id: "gpt-5", model: "gpt-5", displayName: "GPT-5", isDefault: true }] } });
  j.page(user("hi"));
  j.agent({ id: j.sent("thread/start").id, result: { thread: { id: "th-1" }, model: "gpt-5" } });
  j.agent({ id: j.sent("turn/start").id, result: { turn: { id: "turn-1" } } });
  j.agent(note("turn/started", { turn: { id: "turn-1" } }));
  j.agent(note("item/started", { item: { type: "agentMessage", id: "m1", text: "" } }));
  j.agent(note("item/agentMessage/delta", { itemId: "m1", delta: "Hel" }));
  j.agent(note("item/completed", { item: { type: "agentMessage", id: "m1", text: "Hello" } }));
  j.agent(note("turn/completed", { turn: { id: "turn-1", status: "completed" } }));
  j.page(user("build it"));
  j.agent({ id: j.sent("turn/start").id, result: { turn: { id: "turn-2" } } });
  j.agent(note("turn/started", { turn: { id: "turn-2" } }));
  j.agent(ask);
  return j;
}

export const answer = (requestId: string) => ({
  type: "control_response",
  response: { subtype: "success", request_id: requestId, response: { behavior: "allow", updatedInput: {} } },
});
