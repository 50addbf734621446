// Control requests the page sends to an agent, matched with their answers by request id. Every
// request settles exactly once: with its answer, after its time-out, when sending fails, or when
// its chat ends.
import { errorLine, isRecord, successLine, type ControlRequestLine, type OutboundLine } from "./protocol";

export const DEFAULT_TIMEOUT_MS = 15_000;
export const INITIALIZE_TIMEOUT_MS = 30_000;
export const INITIALIZE_ADAPTER_TIMEOUT_MS = 90_000;
export const USAGE_TIMEOUT_MS = 20_000;
export const AUTHENTICATE_TIMEOUT_MS = 30_000;
export const OAUTH_WAIT_TIMEOUT_MS = 15 * 60_000;
export const LONG_TIMEOUT_MS = 60_000;

/** The chat ended while a request waited; callers treat it as silence. */
export class ChatGoneError extends Error {
  constructor(readonly reason: "Claude exited" | "stopped") {
    super(reason);
  }
}

export function isChatGone(e: unknown): e is ChatGoneError {
  return e instanceof ChatGoneError;
}

type LineSender = (chatId: string, line: OutboundLine) => Promise<void>;

interface Pending {
  chatId: string;
  resolve(response: Record<string, unknown>): void;
  reject(error: Error): void;
  timer: ReturnType<typeof setTimeout>;
}

let counter = 0;
const pending = new Map<string, Pending>();
let sender: LineSender = async () => {
  throw new Error("Claude isn't running");
};

/** The transport installs how a line reaches a chat's agent (or its adapter). */
export function setLineSender(send: LineSender): void {
  sender = send;
}

export function sendLine(chatId: string, line: OutboundLine): Promise<void> {
  return sender(chatId, line);
}

export function nextRequestId(): string {
  counter += 1;
  return `cdw-${counter}`;
}

/** Sends a control request and answers its `response` object. */
export function request(
  chatId: string,
  body: ControlRequestLine["request"],
  timeoutMs = DEFAULT_TIMEOUT_MS,
): Promise<Record<string, unknown>> {
  const id = nextRequestId();
  return new Promise((resolve, reject) => {
    const finish = () => {
      const entry = pending.get(id);
      if (entry) clearTimeout(entry.timer);
      pending.delete(id);
    };
    const timer = setTimeout(() => {
      finish();
      reject(new Error(`${body.subtype} timed out`));
    }, timeoutMs);
    pending.set(id, {
      chatId,
      timer,
      resolve: (r) => {
        finish();
        resolve(r);
      },
      reject: (e) => {
        finish();
        reject(e);
      },
    });
    sender(chatId, { type: "control_request", request_id: id, request: body }).catch((e: unknown) => {
      pending.get(id)?.reject(e instanceof Error ? e : new Error(String(e)));
    });
  });
}

/** Settles the request a `control_response` line answers; unknown (late) ids are ignored. */
export function settleResponse(line: Record<string, unknown>): void {
  const body = isRecord(line.response) ? line.response : {};
  const id = typeof body.request_id === "string" ? body.request_id : null;
  const entry = id ? pending.get(id) : undefined;
  if (!entry) return;
  if (body.subtype === "error") entry.reject(new Error(typeof body.error === "string" && body.error ? body.error : "request failed"));
  else entry.resolve(isRecord(body.response) ? body.response : {});
}

/** Fails every request of a chat that ended. */
export function failChatRequests(chatId: string, reason: ChatGoneError["reason"]): void {
  for (const entry of [...pending.values()]) if (entry.chatId === chatId) entry.reject(new ChatGoneError(reason));
}

export function pendingCount(chatId?: string): number {
  return chatId ? [...pending.values()].filter((p) => p.chatId === chatId).length : pending.size;
}

/** Answers an agent's control request with success. */
export function answer(chatId: string, requestId: string, response: Record<string, unknown> = {}): Promise<void> {
  return sender(chatId, successLine(requestId, response));
}

export function answerError(chatId: string, requestId: string, error: string): Promise<void> {
  return sender(chatId, errorLine(requestId, error));
}
