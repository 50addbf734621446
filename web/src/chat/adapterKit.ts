// What the protocol adapters share: the output they hand back, the JSON-RPC request book and reader, the
// stream-JSON lines they make for the page and the control answers they give it.

// Agent messages are free-form JSON; the adapters read them defensively.
// eslint-disable-next-line @typescript-eslint/no-explicit-any
export type Json = Record<string, any>;

import type { AdapterOutput, AgentAdapter } from "./adapter";
import { parseRecord } from "./protocol";
export type { AdapterOptions, AdapterOutput } from "./adapter";

export const INTERRUPTED_ECHO = "[Request interrupted by user]";

export function isObj(v: unknown): v is Json {
  return typeof v === "object" && v !== null && !Array.isArray(v);
}

export function str(v: unknown): string | undefined {
  return typeof v === "string" ? v : undefined;
}

export function nonBlank(v: unknown): string | undefined {
  return typeof v === "string" && v.trim() !== "" ? v : undefined;
}

export function num(v: unknown): number | undefined {
  return typeof v === "number" && Number.isFinite(v) ? v : undefined;
}

/** Parses one agent line; anything but a JSON object is no message. */
export function parseObject(line: string): Json | null {
  return parseRecord(line);
}

/** Integer request ids from 1 and what each request was for. */
export class RpcBook<T> {
  private next = 1;
  private pending = new Map<number, T>();

  open(purpose: T): number {
    const id = this.next++;
    this.pending.set(id, purpose);
    return id;
  }

  /** The purpose of an answered request, once; unknown ids give undefined. */
  take(id: unknown): T | undefined {
    if (typeof id !== "number") return undefined;
    const p = this.pending.get(id);
    this.pending.delete(id);
    return p;
  }
}

/** Where a JSON-RPC peer's messages go once sorted. */
export interface RpcReader<T> {
  /** The agent asks something of us. */
  request(rpcId: unknown, method: string, params: Json): void;
  notification(method: string, params: Json): void;
  /** The agent answered a request of ours: a result, or else an error. */
  answer(purpose: T, result: Json | undefined, error: unknown): void;
}

/** Sorts one JSON-RPC message; an answer to no request of ours is dropped. */
export function readRpc<T>(msg: Json, book: RpcBook<T>, reader: RpcReader<T>): void {
  const method = str(msg.method);
  const params = isObj(msg.params) ? msg.params : {};
  if (method !== undefined && "id" in msg) return reader.request(msg.id, method, params);
  if (method !== undefined) return reader.notification(method, params);
  if (!("id" in msg)) return;
  const purpose = book.take(msg.id);
  if (purpose === undefined) return;
  if ("error" in msg) reader.answer(purpose, undefined, msg.error ?? {});
  else reader.answer(purpose, isObj(msg.result) ? msg.result : {}, undefined);
}

/** The page's control requests answered or refused. */
export interface PageAnswers {
  answer(requestId: string, response?: Json): void;
  refuse(requestId: string, error: string): void;
}

/** Collects one call's output; every adapter operation runs inside `run`. */
export class OutputSink {
  private out: AdapterOutput = { toAgent: [], toChat: [] };

  run(fn: () => void): AdapterOutput {
    this.out = { toAgent: [], toChat: [] };
    try {
      fn();
    } catch (error) {
      // One bad message must not take the chat down; what was made before it still goes out.
      console.warn("chat adapter:", error);
    }
    return this.out;
  }

  agent(obj: Json): void {
    this.out.toAgent.push(JSON.stringify(obj));
  }

  chat(msg: Json): void {
    this.out.toChat.push(msg);
  }
}

export function userText(text: string): Json {
  return { type: "user", message: { role: "user", content: [{ type: "text", text }] } };
}

export function interruptedEcho(): Json {
  return userText(INTERRUPTED_ECHO);
}

export function resultError(text: string, extra: Json = {}): Json {
  return { type: "result", subtype: "error_during_execution", is_error: true, errors: [text], ...extra };
}

export function statusMessage(status: string | null, extra: Json = {}): Json {
  return { type: "system", subtype: "status", status, ...extra };
}

export function streamEvent(event: Json): Json {
  return { type: "stream_event", event };
}

export function syntheticError(id: string, kind: string, text: string, extra: Json = {}): Json {
  return {
    type: "assistant",
    error: kind,
    ...extra,
    message: { id, model: "<synthetic>", role: "assistant", content: [{ type: "text", text }] },
  };
}

export function toolResultMessage(id: string, content: unknown, isError: boolean, structured?: unknown): Json {
  const msg: Json = {
    type: "user",
    message: { role: "user", content: [{ type: "tool_result", tool_use_id: id, content, is_error: isError }] },
  };
  if (structured !== undefined) msg.tool_use_result = structured;
  return msg;
}

/** A page user message as a list of text and base64 pictures, in order. */
export type InputPart = { text: string } | { mediaType: string; data: string };

export function userParts(message: Json): InputPart[] {
  const content = message.message?.content;
  if (typeof content === "string") return [{ text: content }];
  if (!Array.isArray(content)) return [];
  const parts: InputPart[] = [];
  for (const b of content) {
    if (!isObj(b)) continue;
    if (b.type === "text" && typeof b.text === "string") parts.push({ text: b.text });
    else if (b.type === "image" && isObj(b.source) && b.source.type === "base64" && typeof b.source.data === "string")
      parts.push({ mediaType: str(b.source.media_type) ?? "image/png", data: b.source.data });
  }
  return parts;
}

/** The page's answer to a permission request, reduced to what the agents can be told. */
export type AskAnswer = "allow" | "allowAlways" | "deny" | "denyInterrupt";

export function readAskAnswer(response: Json): { answer: AskAnswer; permissions: Json[] } {
  if (response.subtype !== "success" || !isObj(response.response)) return { answer: "deny", permissions: [] };
  const r = response.response;
  const permissions = Array.isArray(r.updatedPermissions) ? r.updatedPermissions.filter(isObj) : [];
  if (r.behavior === "allow") return { answer: permissions.length > 0 ? "allowAlways" : "allow", permissions };
  return { answer: r.interrupt === true ? "denyInterrupt" : "deny", permissions };
}

/** The two operations every adapter offers, each collecting its output and surviving bad input. */
export abstract class ProtocolAdapter implements AgentAdapter {
  protected readonly sink = new OutputSink();

  fromChat(message: Json): AdapterOutput {
    return this.sink.run(() => this.onChat(message));
  }

  fromAgent(line: string): AdapterOutput {
    return this.sink.run(() => {
      const msg = parseObject(line);
      if (msg) this.onAgent(msg);
    });
  }

  /** A user message, control request or control answer of the page. */
  protected abstract onChat(msg: Json): void;

  /** One JSON object the agent printed. */
  protected abstract onAgent(msg: Json): void;
}
