// A chat spoken to through an adapter (Codex, ACP), adopted as it runs after the page's web process
// was replaced. The adapter that knew the conversation died with the old page; the back end kept
// its journal, everything it was given in the order it was given it, and an adapter is a function
// of that. A new one fed the journal comes to the same state, and says again all it said then:
// what the old page showed becomes the chat's history, what came while no page showed the chat
// comes as it would have, and of what it wrote to the agent only what never got there goes again.
import type { AgentAdapter } from "./adapter";
import type { InboundMessage } from "./model";
import { isRecord, parseRecord, type OutboundLine } from "./protocol";

/** What the back end kept of an adapter's chat (the adoption's answer). */
export interface AdapterJournal {
  /** The options the adapter was made with, as the page gave them. */
  options: string;
  /** The agent's lines, numbered by their place. */
  lines: string[];
  /** The page's messages to the adapter, each after as many of the agent's lines as it had read. */
  inputs: { after: number; line: string }[];
  /** How many lines the adapter wrote to the agent. */
  written: number;
  /** The agent's lines from this one on came while no page showed the chat. */
  unseenFrom: number;
}

export interface AdapterReplay {
  /** The conversation the old page showed, as history lines (the user's messages among them). */
  history: string[];
  /** The questions for the user that are still open, to ask again. */
  asks: InboundMessage[];
  /** What the adapter said of the lines no page was shown, in order. */
  unseen: InboundMessage[];
  /** Lines for the agent the old adapter made and the agent never got. */
  toAgent: string[];
  /** The agent works on a turn: the user's last message came after the last result. */
  working: boolean;
}

function answerOf(msg: Record<string, unknown>): string | null {
  if (msg.type !== "control_response" || !isRecord(msg.response)) return null;
  return typeof msg.response.request_id === "string" ? msg.response.request_id : null;
}

function isAsk(msg: Record<string, unknown>): msg is InboundMessage & { request_id: string } {
  return msg.type === "control_request" && typeof msg.request_id === "string" && isRecord(msg.request) && msg.request.subtype === "can_use_tool";
}

/** Feeds `adapter`, new, the journal's inputs in their order and sorts what it says. */
export function replayJournal(adapter: AgentAdapter, journal: AdapterJournal): AdapterReplay {
  const history: string[] = [];
  const unseen: InboundMessage[] = [];
  const toAgent: string[] = [];
  const asks = new Map<string, InboundMessage>();
  let working = false;
  const seen = (msg: InboundMessage) => {
    if (msg.type === "user" || msg.type === "assistant") history.push(JSON.stringify(msg));
    if (isAsk(msg)) asks.set(msg.request_id, msg);
    if (msg.type === "control_cancel_request" && typeof msg.request_id === "string") asks.delete(msg.request_id);
    if (msg.type === "result") {
      working = false;
      asks.clear();
    }
  };
  let input = 0;
  for (let n = 0; n <= journal.lines.length; n++) {
    for (; input < journal.inputs.length && journal.inputs[input].after <= n; input++) {
      const msg = parseRecord(journal.inputs[input].line);
      if (!msg) continue;
      if (msg.type === "user") {
        history.push(JSON.stringify(msg));
        working = true;
      }
      const answered = answerOf(msg);
      if (answered) asks.delete(answered);
      const out = adapter.fromChat(msg as unknown as OutboundLine);
      out.toChat.forEach(seen);
      toAgent.push(...out.toAgent);
    }
    if (n === journal.lines.length) break;
    const out = adapter.fromAgent(journal.lines[n]);
    if (n < journal.unseenFrom) out.toChat.forEach(seen);
    else unseen.push(...out.toChat);
    toAgent.push(...out.toAgent);
  }
  return { history, asks: [...asks.values()], unseen, toAgent: toAgent.slice(journal.written), working };
}

/** Reads the adoption's journal; anything malformed is none (the chat then starts afresh). */
export function readJournal(value: unknown): AdapterJournal | null {
  if (!isRecord(value)) return null;
  const { options, lines, inputs, written, unseenFrom } = value;
  if (typeof options !== "string" || !parseRecord(options) || !Array.isArray(lines) || !Array.isArray(inputs)) return null;
  if (typeof written !== "number" || typeof unseenFrom !== "number") return null;
  if (!lines.every((l) => typeof l === "string")) return null;
  if (!inputs.every((i) => isRecord(i) && typeof i.after === "number" && typeof i.line === "string")) return null;
  return { options, lines, inputs: inputs as AdapterJournal["inputs"], written, unseenFrom };
}
