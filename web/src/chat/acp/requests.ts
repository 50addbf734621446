// ACP version 1's JSON-RPC as the adapter speaks it: what each of our requests was for, the lines
// we send, and what an agent's errors say.
import { isObj, nonBlank, readRpc, RpcBook, str, type Json, type RpcReader } from "../adapterKit";

export const AUTH_REQUIRED = -32000;
export const METHOD_NOT_FOUND = -32601;
export const REQUEST_CANCELLED = -32800;

/** What a request to the agent was for, kept until its answer comes. */
export type Purpose =
  | { kind: "initialize" }
  | { kind: "session"; purpose: "start" | "clear"; method: "new" | "load" | "resume"; id: string | null }
  | { kind: "prompt" }
  | { kind: "setting"; which: "mode" | "model"; value: string; requestId: string | null }
  | { kind: "authenticate" };

export function acpErrorText(e: unknown): string {
  const err = isObj(e) ? e : {};
  const message = nonBlank(err.message)?.trim() ?? "unknown error";
  const data = err.data;
  const details = typeof data === "string" ? data : isObj(data) ? (str(data.details) ?? str(data.message)) : undefined;
  if (!details || message.includes(details)) return message;
  if (/^(internal error|unknown error)$/i.test(message)) return details;
  return `${message} — ${details}`;
}

export function isAuthError(e: unknown): boolean {
  if (!isObj(e)) return false;
  if (e.code === AUTH_REQUIRED) return true;
  return /auth(entication)? required|not (signed|logged) in|login required/i.test(str(e.message) ?? "");
}

export class AcpConnection {
  private readonly rpc = new RpcBook<Purpose>();

  constructor(
    private readonly send: (line: Json) => void,
    private readonly reader: RpcReader<Purpose>,
  ) {}

  /** Sends a request; answers its id. */
  request(method: string, params: Json, purpose: Purpose): number {
    const id = this.rpc.open(purpose);
    this.send({ jsonrpc: "2.0", id, method, params });
    return id;
  }

  notify(method: string, params: Json): void {
    this.send({ jsonrpc: "2.0", method, params });
  }

  /** Our answer to a request of the agent's. */
  reply(id: unknown, result: Json): void {
    this.send({ jsonrpc: "2.0", id, result });
  }

  refuse(id: unknown, code: number, message: string): void {
    this.send({ jsonrpc: "2.0", id, error: { code, message } });
  }

  /** One JSON object the agent printed. */
  read(msg: Json): void {
    readRpc(msg, this.rpc, this.reader);
  }
}
