// Codex's JSON-RPC as the adapter speaks it: what each of our requests was for, the handshake every
// request waits behind, and the sorting of what Codex prints into answers, its own requests and
// notifications.
import { isObj, nonBlank, readRpc, RpcBook, type Json } from "../adapterKit";
import type { Policy } from "./session";

/** A page message waiting to go to Codex, as Codex's input items. */
export interface QueuedInput {
  items: Json[];
  uuid?: string;
}

/** What a request to Codex was for, kept until its answer comes. */
export type Purpose =
  | { kind: "initialize" }
  | { kind: "initAccount" }
  | { kind: "initModels"; page: number }
  | { kind: "thread"; resume: boolean; policy: Policy }
  | { kind: "turnsPage"; turns: Json[]; page: number }
  | { kind: "turn"; prevPolicy: Policy | null; prevModel: string | null; prevModelChanged: boolean }
  | { kind: "steer"; batch: QueuedInput[] }
  | { kind: "interrupt" }
  | { kind: "signInCheck" }
  | { kind: "rateLimits"; requestId: string }
  | { kind: "login"; requestId: string }
  | { kind: "loginAccount" };

/** The purposes whose answers go to the adapter: the handshake's stays with the connection. */
export type Answered = Exclude<Purpose, { kind: "initialize" }>;

export function rpcErrorMessage(e: unknown): string {
  return (isObj(e) ? nonBlank(e.message) : undefined) ?? "Codex refused the request.";
}

/** Where the connection hands what Codex says. */
export interface CodexPeer {
  /** Codex answered a request of ours, or it never can: the handshake failed. */
  answered(purpose: Answered, result: Json | undefined, error: unknown): void;
  /** Codex asks something of us (an approval). */
  asked(rpcId: unknown, method: string, params: Json): void;
  notified(method: string, params: Json): void;
  /** The handshake failed; the requests that waited for it are answered with the failure next. */
  initFailed(failure: string): void;
}

export class CodexConnection {
  private readonly rpc = new RpcBook<Purpose>();
  private state: "none" | "sent" | "done" | "failed" = "none";
  private failure = "";
  private waiting: Json[] = [];

  constructor(
    private readonly send: (line: Json) => void,
    private readonly clientVersion: string,
    private readonly peer: CodexPeer,
  ) {}

  /** Sends a request, the handshake first when none was sent; until it is answered, requests wait. */
  request(method: string, params: Json | undefined, purpose: Answered): void {
    if (this.state === "failed") {
      this.peer.answered(purpose, undefined, { message: this.failure });
      return;
    }
    if (this.state === "none") {
      this.state = "sent";
      const initId = this.rpc.open({ kind: "initialize" });
      this.send({
        id: initId,
        method: "initialize",
        params: { clientInfo: { name: "caldrow", title: "Caldrow", version: this.clientVersion }, capabilities: null },
      });
    }
    const id = this.rpc.open(purpose);
    const line: Json = params === undefined ? { id, method } : { id, method, params };
    if (this.state === "done") this.send(line);
    else this.waiting.push(line);
  }

  /** Our answer to a request of Codex's. */
  reply(rpcId: unknown, result: Json): void {
    this.send({ id: rpcId, result });
  }

  refuse(rpcId: unknown, code: number, message: string): void {
    this.send({ id: rpcId, error: { code, message } });
  }

  /** One JSON object Codex printed. */
  read(msg: Json): void {
    readRpc(msg, this.rpc, {
      request: (rpcId, method, params) => this.peer.asked(rpcId, method, params),
      notification: (method, params) => this.peer.notified(method, params),
      answer: (purpose, result, error) =>
        purpose.kind === "initialize" ? this.initialized(error) : this.peer.answered(purpose, result, error),
    });
  }

  private initialized(error: unknown): void {
    const waiting = this.waiting;
    this.waiting = [];
    if (error === undefined) {
      this.state = "done";
      this.send({ method: "initialized" });
      for (const line of waiting) this.send(line);
      return;
    }
    this.state = "failed";
    this.failure = `Codex didn't start: ${rpcErrorMessage(error)}`;
    this.peer.initFailed(this.failure);
    for (const line of waiting) {
      const purpose = this.rpc.take(line.id);
      if (purpose && purpose.kind !== "initialize") this.peer.answered(purpose, undefined, { message: this.failure });
    }
  }
}
