// How an agent that does not speak stream-JSON plugs into a chat. The transport makes one adapter
// per start of such a chat, hands it everything the page would send to Claude Code (`fromChat`) and
// every line the agent prints (`fromAgent`), and delivers what comes back: `toChat` messages go to
// the chat's router as if the agent had printed them, `toAgent` lines go to the agent's standard
// input one after the other. The adapter keeps all conversation state itself and never throws:
// protocol failures become notices (error replies) in `toChat`.
import type { InboundMessage } from "./model";
import type { OutboundLine } from "./protocol";

export interface AdapterOptions {
  cwd: string | null;
  /** The agent's own conversation id to continue, or null. */
  resume: string | null;
  model: string | null;
  mode: string | null;
  /** The application's version, announced to the agent. */
  clientVersion: string;
}

export interface AdapterOutput {
  /** Lines for the agent's standard input, without line breaks. */
  toAgent: string[];
  /** Stream-JSON messages for the page; mark replayed history with `isReplay: true`. */
  toChat: InboundMessage[];
}

export interface AgentAdapter {
  /** A user message, a control request or a control answer, as the page would send it to Claude Code. */
  fromChat(message: OutboundLine): AdapterOutput;
  /** One line the agent printed (the back end relays lines that begin with "{"). */
  fromAgent(line: string): AdapterOutput;
}

export type AdapterMaker = (options: AdapterOptions) => AgentAdapter;

export const NO_OUTPUT: AdapterOutput = Object.freeze({ toAgent: [], toChat: [] }) as AdapterOutput;

export function output(toChat: InboundMessage[] = [], toAgent: string[] = []): AdapterOutput {
  return { toAgent, toChat };
}
