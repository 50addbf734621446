// The Codex app-server adapter: the page speaks stream-JSON to it, it speaks Codex's JSON-RPC to
// the agent, and everything Codex does comes back to the page as stream-JSON. All conversation
// state lives here, in memory, for the life of one agent process.
import { errorLine, successLine } from "../protocol";
import {
  interruptedEcho,
  isObj,
  nonBlank,
  num,
  ProtocolAdapter,
  readAskAnswer,
  resultError,
  RpcBook,
  statusMessage,
  streamEvent,
  str,
  syntheticError,
  toolResultMessage,
  userParts,
  type AdapterOptions,
  type Json,
} from "../adapterKit";
import {
  changeResult,
  changeToolId,
  changeToolUse,
  commandResult,
  commandToolUse,
  planTodos,
  readChanges,
  simpleResult,
  simpleToolUse,
  STREAMED_OUTPUT_KEEP,
  type FileChange,
  type ToolResult,
  type ToolUse,
} from "./items";
import { mergeLimits, rateLimitInfo, readLimits, usageAnswer, type CodexLimits } from "./rateLimits";

export const NOT_SIGNED_IN = "Not signed in to Codex · Sign in with ChatGPT to start.";

interface Policy {
  approvalPolicy: string;
  sandbox: string;
}

const MODES: Record<string, Policy & { autoEdits: boolean }> = {
  default: { approvalPolicy: "untrusted", sandbox: "workspace-write", autoEdits: false },
  acceptEdits: { approvalPolicy: "untrusted", sandbox: "workspace-write", autoEdits: true },
  auto: { approvalPolicy: "on-request", sandbox: "workspace-write", autoEdits: false },
  plan: { approvalPolicy: "on-request", sandbox: "read-only", autoEdits: false },
  bypassPermissions: { approvalPolicy: "never", sandbox: "danger-full-access", autoEdits: false },
};

/** A page mode as one of Codex's, or null when Codex has no such mode. */
export function codexMode(mode: unknown): string | null {
  if (mode === undefined || mode === null || mode === "manual") return "default";
  return typeof mode === "string" && mode in MODES ? mode : null;
}

function sandboxPolicy(sandbox: string): Json {
  if (sandbox === "read-only") return { type: "readOnly" };
  if (sandbox === "danger-full-access") return { type: "dangerFullAccess" };
  return { type: "workspaceWrite" };
}

type Purpose =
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

interface QueuedInput {
  items: Json[];
  uuid?: string;
}

interface Ask {
  rpcId: unknown;
  older: boolean;
  tools: string[];
}

interface Usage {
  inputTokens: number;
  cachedInputTokens: number;
  outputTokens: number;
  totalTokens: number;
}

/** Pages of a resumed thread's turns read at most (an agent that always answers a next page stops there). */
const MAX_TURN_PAGES = 500;

const ZERO_USAGE: Usage = { inputTokens: 0, cachedInputTokens: 0, outputTokens: 0, totalTokens: 0 };

function readUsage(v: Json): Usage {
  return {
    inputTokens: num(v.inputTokens) ?? 0,
    cachedInputTokens: num(v.cachedInputTokens) ?? 0,
    outputTokens: num(v.outputTokens) ?? 0,
    totalTokens: num(v.totalTokens) ?? 0,
  };
}

function errorText(e: unknown): string {
  if (!isObj(e)) return "";
  return (nonBlank(e.message) ?? nonBlank(e.additionalDetails) ?? "").trim();
}

function rpcErrorMessage(e: unknown): string {
  return (isObj(e) ? nonBlank(e.message) : undefined) ?? "Codex refused the request.";
}

/** The kind name of `codexErrorInfo` (a plain string, or an object keyed by the kind). */
function errorInfoKind(info: unknown): string | undefined {
  if (typeof info === "string") return info;
  if (isObj(info)) return Object.keys(info)[0];
  return undefined;
}

function errorHttpStatus(info: unknown): number | undefined {
  if (!isObj(info)) return undefined;
  for (const v of Object.values(info)) {
    const status = isObj(v) ? num(v.httpStatusCode) : undefined;
    if (status !== undefined) return status;
  }
  return undefined;
}

interface ErrorFacts {
  text: string;
  category: string;
  unauthorized: boolean;
  usageLimit: boolean;
  status?: number;
}

function classifyError(e: unknown): ErrorFacts {
  const text = errorText(e);
  const info = isObj(e) ? e.codexErrorInfo : undefined;
  const kind = errorInfoKind(info);
  const status = errorHttpStatus(info);
  const unauthorized = kind === "unauthorized" || status === 401 || text.includes("401 Unauthorized");
  const usageLimit = kind === "usageLimitExceeded";
  let category = "unknown";
  if (unauthorized) category = "authentication_failed";
  else if (kind === "serverOverloaded") category = "overloaded";
  else if (usageLimit || status === 429) category = "rate_limit";
  else if (kind === "internalServerError" || (status !== undefined && status >= 500)) category = "server_error";
  return { text, category, unauthorized, usageLimit, status };
}

function inputItems(message: Json): Json[] {
  const items: Json[] = [];
  for (const part of userParts(message)) {
    if ("text" in part) {
      if (part.text.trim() !== "") items.push({ type: "text", text: part.text, text_elements: [] });
    } else {
      items.push({ type: "image", url: `data:${part.mediaType};base64,${part.data}` });
    }
  }
  return items;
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

export class CodexAdapter extends ProtocolAdapter {
  private readonly rpc = new RpcBook<Purpose>();
  private readonly clientVersion: string;

  private initState: "none" | "sent" | "done" | "failed" = "none";
  private initFailure = "";
  private waiting: Json[] = [];

  private pageInits: string[] = [];
  private collecting: { account?: Json | null; accountDone: boolean; models: Json[]; modelsDone: boolean } | null =
    null;
  private defaultModel: string | null = null;
  private signedIn: "yes" | "no" | "unknown" = "unknown";
  private accountType: string | null = null;
  private signInChecking = false;

  private threadId: string | null = null;
  private threadState: "none" | "starting" | "ready" = "none";
  private resumeId: string | null;
  private cwd: string | null;
  private queue: QueuedInput[] = [];

  private turnState: "idle" | "starting" | "running" = "idle";
  private turnId: string | null = null;
  private requestingSent = new Set<string>();
  private interruptWaiting = false;
  private steer: QueuedInput[] | null = null;
  private steerFailed = false;

  private mode: string;
  private chosenModel: string | null;
  private modelChanged = false;
  private currentModel: string | null = null;
  private sentPolicy: Policy | null = null;

  private totalUsage: Usage | null = null;
  private lastUsage: Usage | null = null;
  private turnUsage: Usage = ZERO_USAGE;
  private contextWindow: number | null = null;
  private lastError: ErrorFacts | null = null;
  private errorReported = false;
  private retries = 0;
  private lastAgentText = "";
  private lastPlan = "";
  private limits: CodexLimits = {};

  private replaying = false;
  /** A resumed thread's turns are being fetched: nothing new is sent before they are shown. */
  private hydrating = false;
  private streaming: string | null = null;
  private textStarted = new Set<string>();
  private texts = new Map<string, string>();
  private reasoningOpen = new Set<string>();
  private changes = new Map<string, FileChange[]>();
  private outputs = new Map<string, string>();
  private toolUsesSent = new Set<string>();
  private toolResultsSent = new Set<string>();
  private asks = new Map<string, Ask>();
  private askCount = 0;
  private errorCount = 0;
  private planCount = 0;

  private loginId: string | null = null;
  private parkedWaits: string[] = [];
  private loginOutcome: { ok: true } | { ok: false; error: string } | null = null;

  constructor(options: AdapterOptions) {
    super();
    this.cwd = options.cwd;
    this.resumeId = options.resume;
    this.chosenModel = options.model && options.model !== "default" ? options.model : null;
    this.mode = codexMode(options.mode) ?? "default";
    this.clientVersion = options.clientVersion;
  }

  // ---- the page's side

  protected onChat(msg: Json): void {
    if (msg.type === "user") {
      const items = inputItems(msg);
      if (items.length === 0) return;
      this.queue.push({ items, uuid: str(msg.uuid) });
      this.pump();
    } else if (msg.type === "control_request" && isObj(msg.request)) {
      this.onControlRequest(str(msg.request_id) ?? "", msg.request);
    } else if (msg.type === "control_response" && isObj(msg.response)) {
      this.onAskAnswer(msg.response);
    }
  }

  private answer(requestId: string, response: Json = {}): void {
    this.emitRaw(successLine(requestId, response));
  }

  private refuse(requestId: string, error: string): void {
    this.emitRaw(errorLine(requestId, error));
  }

  private onControlRequest(requestId: string, req: Json): void {
    const subtype = str(req.subtype) ?? "";
    switch (subtype) {
      case "initialize":
        this.pageInits.push(requestId);
        if (!this.collecting) {
          this.collecting = { accountDone: false, models: [], modelsDone: false };
          this.request("account/read", { refreshToken: false }, { kind: "initAccount" });
          this.request("model/list", {}, { kind: "initModels", page: 1 });
        }
        return;
      case "interrupt":
        this.interrupt();
        this.answer(requestId);
        return;
      case "set_permission_mode": {
        const mode = codexMode(req.mode);
        if (!mode) return this.refuse(requestId, `Codex has no ${String(req.mode)} mode.`);
        this.mode = mode;
        return this.answer(requestId);
      }
      case "set_model": {
        const model = str(req.model);
        this.chosenModel = model && model !== "default" ? model : null;
        this.modelChanged = true;
        return this.answer(requestId);
      }
      case "get_usage":
        if (this.accountType === "apiKey")
          return this.answer(requestId, { subscription_type: null, rate_limits_available: false, rate_limits: null });
        this.request("account/rateLimits/read", undefined, { kind: "rateLimits", requestId });
        return;
      case "get_context_usage": {
        if (!this.lastUsage || !this.contextWindow)
          return this.refuse(requestId, "Codex hasn't reported its context use yet.");
        const u = this.lastUsage;
        const total = u.totalTokens || u.inputTokens + u.outputTokens;
        return this.answer(requestId, {
          totalTokens: total,
          maxTokens: this.contextWindow,
          percentage: Math.min(100, Math.round((total / this.contextWindow) * 100)),
        });
      }
      case "claude_authenticate":
        if (req.loginWithClaudeAi === false)
          return this.refuse(
            requestId,
            "Codex signs in with a ChatGPT account here — an API key login isn't available in the chat.",
          );
        this.request("account/login/start", { type: "chatgpt" }, { kind: "login", requestId });
        return;
      case "claude_oauth_wait_for_completion":
        this.parkedWaits.push(requestId);
        this.settleLogin();
        return;
      default:
        this.refuse(requestId, `Codex doesn't support ${subtype || "that request"}.`);
    }
  }

  // ---- requests to Codex

  private emitRaw(msg: Json): void {
    this.sink.chat(this.replaying ? { ...msg, isReplay: true } : msg);
  }

  /** A stream-JSON message for the page, under the thread's id once there is one. */
  private emit(msg: Json): void {
    this.emitRaw(this.threadId ? { ...msg, session_id: this.threadId } : msg);
  }

  private request(method: string, params: Json | undefined, purpose: Purpose): void {
    if (this.initState === "failed") {
      this.onAnswer(purpose, undefined, { message: this.initFailure });
      return;
    }
    if (this.initState === "none") {
      this.initState = "sent";
      const initId = this.rpc.open({ kind: "initialize" });
      this.sink.agent({
        id: initId,
        method: "initialize",
        params: { clientInfo: { name: "caldrow", title: "Caldrow", version: this.clientVersion }, capabilities: null },
      });
    }
    const id = this.rpc.open(purpose);
    const line: Json = params === undefined ? { id, method } : { id, method, params };
    if (this.initState === "done") this.sink.agent(line);
    else this.waiting.push(line);
  }

  private onInitialized(error: unknown): void {
    const waiting = this.waiting;
    this.waiting = [];
    if (error === undefined) {
      this.initState = "done";
      this.sink.agent({ method: "initialized" });
      for (const line of waiting) this.sink.agent(line);
      return;
    }
    this.initState = "failed";
    this.initFailure = `Codex didn't start: ${rpcErrorMessage(error)}`;
    const inits = this.pageInits;
    this.pageInits = [];
    this.collecting = null;
    for (const id of inits) this.refuse(id, this.initFailure);
    for (const line of waiting) {
      const purpose = this.rpc.take(line.id);
      if (purpose) this.onAnswer(purpose, undefined, { message: this.initFailure });
    }
  }

  // ---- Codex's side

  protected onAgent(msg: Json): void {
    const method = str(msg.method);
    if (method !== undefined && "id" in msg) return this.onCodexRequest(msg.id, method, isObj(msg.params) ? msg.params : {});
    if (method !== undefined) return this.onNotification(method, isObj(msg.params) ? msg.params : {});
    if ("id" in msg) {
      const purpose = this.rpc.take(msg.id);
      if (!purpose) return;
      if ("error" in msg) this.onAnswer(purpose, undefined, msg.error ?? {});
      else this.onAnswer(purpose, isObj(msg.result) ? msg.result : {}, undefined);
    }
  }

  private onAnswer(p: Purpose, result: Json | undefined, error: unknown): void {
    switch (p.kind) {
      case "initialize":
        return this.onInitialized(error);
      case "initAccount":
        if (this.collecting) {
          this.collecting.account = result ?? null;
          this.collecting.accountDone = true;
        }
        return this.finishCollecting();
      case "initModels":
        return this.onModels(p.page, result);
      case "thread":
        return result ? this.onThreadStarted(p, result) : this.onThreadFailed(p, rpcErrorMessage(error));
      case "turnsPage":
        return this.onTurnsPage(p, result);
      case "turn":
        return result ? this.onTurnAnswer(result) : this.onTurnFailed(p, rpcErrorMessage(error));
      case "steer":
        this.steer = null;
        if (result) {
          if (this.turnState === "running") this.emit(statusMessage("requesting"));
        } else {
          this.queue.unshift(...p.batch);
          this.steerFailed = true;
        }
        return this.pump();
      case "interrupt":
        if (!result && this.turnState !== "idle") this.interruptWaiting = true;
        return;
      case "signInCheck":
        return this.onSignInCheck(result);
      case "rateLimits":
        if (result && isObj(result.rateLimits)) return this.answer(p.requestId, usageAnswer(readLimits(result.rateLimits)));
        return this.refuse(p.requestId, "Codex didn't report its rate limits.");
      case "login": {
        const url = result ? nonBlank(result.authUrl) : undefined;
        if (!url) return this.refuse(p.requestId, "Codex didn't give a login page.");
        this.loginId = str(result?.loginId) ?? null;
        this.loginOutcome = null;
        return this.answer(p.requestId, { automaticUrl: url, manualUrl: url });
      }
      case "loginAccount": {
        const account = result && isObj(result.account) ? result.account : null;
        if (account) this.noteAccount(account);
        const answer = { account: account && nonBlank(account.email) ? { email: account.email } : {} };
        const waits = this.parkedWaits;
        this.parkedWaits = [];
        for (const id of waits) this.answer(id, answer);
        return;
      }
    }
  }

  // ---- the page's "initialize": account and models

  private onModels(page: number, result: Json | undefined): void {
    const c = this.collecting;
    if (!c) return;
    if (result) {
      if (Array.isArray(result.data)) c.models.push(...result.data.filter(isObj));
      const cursor = nonBlank(result.nextCursor);
      if (cursor && page < 5) {
        this.request("model/list", { cursor }, { kind: "initModels", page: page + 1 });
        return;
      }
    }
    c.modelsDone = true;
    this.finishCollecting();
  }

  private noteAccount(account: Json): void {
    this.accountType = str(account.type) ?? null;
  }

  private accountAnswer(read: Json): Json {
    const account = isObj(read.account) ? read.account : null;
    if (account) this.noteAccount(account);
    const type = account ? str(account.type) : undefined;
    let answer: Json;
    if (account && type === "chatgpt")
      answer = { ...(nonBlank(account.email) ? { email: account.email } : {}), tokenSource: "chatgpt" };
    else if (account && type === "apiKey") answer = { apiKeySource: "codex" };
    else if (account) answer = { apiProvider: type ?? "codex" };
    else if (read.requiresOpenaiAuth === false) answer = { apiProvider: "custom" };
    else answer = { tokenSource: "none" };
    this.signedIn = answer.tokenSource === "none" ? "no" : "yes";
    return answer;
  }

  private finishCollecting(): void {
    const c = this.collecting;
    if (!c || !c.accountDone || !c.modelsDone) return;
    this.collecting = null;
    const account = c.account ? this.accountAnswer(c.account) : undefined;
    const visible = c.models.filter((m) => m.hidden !== true);
    const entries = visible.map((m) => {
      const value = str(m.model) ?? str(m.id) ?? "";
      const entry: Json = { value, displayName: nonBlank(m.displayName) ?? value };
      if (nonBlank(m.description)) entry.description = m.description;
      return entry;
    });
    const def = visible.find((m) => m.isDefault === true);
    if (def) this.defaultModel = str(def.model) ?? str(def.id) ?? null;
    const models: Json[] = [];
    if (entries.length > 0) {
      const defEntry = def ? entries[visible.indexOf(def)] : undefined;
      const first: Json = {
        value: "default",
        displayName: defEntry ? `Default (${defEntry.displayName})` : "Default",
      };
      if (defEntry?.description) first.description = defEntry.description;
      models.push(first, ...entries);
    }
    const inits = this.pageInits;
    this.pageInits = [];
    for (const id of inits)
      this.answer(id, { commands: [], models, ...(account !== undefined ? { account } : {}) });
    if (this.resumeId && this.signedIn !== "no" && this.threadState === "none") this.startThread();
  }

  // ---- threads

  private policy(): Policy {
    const m = MODES[this.mode];
    return { approvalPolicy: m.approvalPolicy, sandbox: m.sandbox };
  }

  private startThread(): void {
    this.threadState = "starting";
    const policy = this.policy();
    const params: Json = { approvalPolicy: policy.approvalPolicy, sandbox: policy.sandbox };
    if (this.cwd) params.cwd = this.cwd;
    if (this.chosenModel) params.model = this.chosenModel;
    const resume = this.resumeId !== null;
    if (resume) {
      params.threadId = this.resumeId;
      // The earlier turns come page by page (thread/turns/list) where the agent can; one that
      // doesn't know this still sends them all with the thread.
      params.excludeTurns = true;
    }
    this.request(resume ? "thread/resume" : "thread/start", params, { kind: "thread", resume, policy });
  }

  private onThreadStarted(p: Extract<Purpose, { kind: "thread" }>, result: Json): void {
    const thread = isObj(result.thread) ? result.thread : {};
    const id = nonBlank(thread.id);
    if (!id) return this.onThreadFailed(p, "Codex didn't say which conversation it started.");
    this.threadId = id;
    this.cwd = nonBlank(result.cwd) ?? nonBlank(thread.cwd) ?? this.cwd;
    this.currentModel = nonBlank(result.model) ?? this.chosenModel;
    this.sentPolicy = p.policy;
    this.resumeId = null;
    this.threadState = "ready";
    this.emit({
      type: "system",
      subtype: "init",
      session_id: id,
      cwd: this.cwd,
      model: this.currentModel,
      permissionMode: this.mode,
      slash_commands: [],
    });
    if (p.resume && Array.isArray(thread.turns) && thread.turns.length > 0) this.replay(thread.turns);
    else if (p.resume) return this.requestTurns([], 1, undefined);
    this.pump();
  }

  /** One page of a resumed thread's turns, oldest first; what is sent waits until all are shown. */
  private requestTurns(turns: Json[], page: number, cursor: string | undefined): void {
    this.hydrating = true;
    const params: Json = { threadId: this.threadId };
    if (cursor) params.cursor = cursor;
    this.request("thread/turns/list", params, { kind: "turnsPage", turns, page });
  }

  private onTurnsPage(p: Extract<Purpose, { kind: "turnsPage" }>, result: Json | undefined): void {
    const turns = result && Array.isArray(result.data) ? [...p.turns, ...result.data] : p.turns;
    const cursor = result ? nonBlank(result.nextCursor) : undefined;
    if (cursor && p.page < MAX_TURN_PAGES) return this.requestTurns(turns, p.page + 1, cursor);
    this.hydrating = false;
    this.replay(turns);
    this.pump();
  }

  private onThreadFailed(p: Extract<Purpose, { kind: "thread" }>, message: string): void {
    if (p.resume) {
      this.resumeId = null;
      this.emit(
        syntheticError(
          this.nextErrorId(),
          "unknown",
          `Couldn't continue the earlier Codex conversation (${message}) — this is a new one.`,
        ),
      );
      this.startThread();
      return;
    }
    this.threadState = "none";
    this.queue = [];
    this.emit(resultError(`Codex couldn't start the conversation: ${message}`, { num_turns: 0, duration_ms: 0 }));
  }

  private replay(turns: unknown): void {
    if (!Array.isArray(turns)) return;
    this.replaying = true;
    try {
      for (const turn of turns) {
        if (!isObj(turn) || !Array.isArray(turn.items)) continue;
        for (const item of turn.items) {
          if (!isObj(item)) continue;
          if (item.type === "userMessage") {
            const content = Array.isArray(item.content) ? item.content : [];
            const text = content
              .filter((c: unknown) => isObj(c) && c.type === "text" && typeof c.text === "string")
              .map((c: Json) => c.text)
              .join("\n");
            if (text.trim() !== "") this.emit({ type: "user", message: { role: "user", content: text } });
          } else {
            this.itemStarted(item);
            this.itemCompleted(item);
          }
        }
      }
    } finally {
      this.replaying = false;
      this.streaming = null;
    }
  }

  // ---- sending

  private pump(): void {
    if (this.queue.length === 0 || this.signInChecking || this.hydrating) return;
    if (this.signedIn === "no" && this.turnState === "idle") {
      this.signInChecking = true;
      this.request("account/read", { refreshToken: false }, { kind: "signInCheck" });
      return;
    }
    if (this.threadState === "none") return this.startThread();
    if (this.threadState === "ready" && this.turnState === "idle") return this.startTurn();
    if (this.turnState === "running" && this.turnId && !this.steer && !this.steerFailed) {
      const batch = this.queue;
      this.queue = [];
      this.steer = batch;
      this.request(
        "turn/steer",
        {
          threadId: this.threadId,
          expectedTurnId: this.turnId,
          input: batch.flatMap((q) => q.items),
          clientUserMessageId: batch.find((q) => q.uuid)?.uuid,
        },
        { kind: "steer", batch },
      );
    }
  }

  private onSignInCheck(result: Json | undefined): void {
    this.signInChecking = false;
    if (result) {
      const account = this.accountAnswer(result);
      if (account.tokenSource === "none") {
        this.queue = [];
        this.emit(syntheticError(this.nextErrorId(), "authentication_failed", NOT_SIGNED_IN));
        this.emit({
          type: "result",
          subtype: "success",
          is_error: true,
          result: NOT_SIGNED_IN,
          num_turns: 0,
          duration_ms: 0,
        });
        return;
      }
    } else {
      this.signedIn = "unknown";
    }
    this.pump();
  }

  /** A new turn's sums and error state, whether the page or Codex itself started it. */
  private resetTurn(): void {
    this.turnUsage = ZERO_USAGE;
    this.lastAgentText = "";
    this.lastError = null;
    this.errorReported = false;
    this.retries = 0;
  }

  private startTurn(): void {
    const batch = this.queue;
    this.queue = [];
    this.turnState = "starting";
    this.resetTurn();
    const params: Json = { threadId: this.threadId, input: batch.flatMap((q) => q.items) };
    const uuid = batch.find((q) => q.uuid)?.uuid;
    if (uuid) params.clientUserMessageId = uuid;
    const purpose: Purpose = {
      kind: "turn",
      prevPolicy: this.sentPolicy,
      prevModel: this.currentModel,
      prevModelChanged: this.modelChanged,
    };
    const policy = this.policy();
    const sent = this.sentPolicy;
    if (!sent || sent.approvalPolicy !== policy.approvalPolicy || sent.sandbox !== policy.sandbox) {
      params.approvalPolicy = policy.approvalPolicy;
      params.sandboxPolicy = sandboxPolicy(policy.sandbox);
      this.sentPolicy = policy;
    }
    const model = this.chosenModel ?? this.defaultModel;
    if (this.modelChanged && model && model !== this.currentModel) {
      params.model = model;
      this.currentModel = model;
    }
    this.modelChanged = false;
    this.request("turn/start", params, purpose);
  }

  private onTurnAnswer(result: Json): void {
    if (this.turnState === "idle") return; // the turn already completed
    const id = isObj(result.turn) ? nonBlank(result.turn.id) : undefined;
    if (!id) return;
    this.turnId = id;
    this.emitRequesting(id);
  }

  private onTurnFailed(p: Extract<Purpose, { kind: "turn" }>, message: string): void {
    this.turnState = "idle";
    this.sentPolicy = p.prevPolicy;
    this.currentModel = p.prevModel;
    this.modelChanged = p.prevModelChanged || this.modelChanged;
    this.emit(resultError(message, { num_turns: 0, duration_ms: 0 }));
    this.pump();
  }

  private emitRequesting(turnId: string): void {
    if (this.requestingSent.has(turnId)) return;
    this.requestingSent.add(turnId);
    this.emit(statusMessage("requesting"));
  }

  private interrupt(): void {
    if (this.turnState === "running" && this.turnId) {
      this.request("turn/interrupt", { threadId: this.threadId, turnId: this.turnId }, { kind: "interrupt" });
    } else if (this.turnState === "starting") {
      this.interruptWaiting = true;
    } else if (this.queue.length > 0) {
      this.queue = [];
      this.emit(interruptedEcho());
      this.emit(
        resultError("Stopped before Codex started.", { terminal_reason: "interrupted", num_turns: 0, duration_ms: 0 }),
      );
    }
  }

  // ---- notifications

  private forThread(params: Json): boolean {
    return this.threadId !== null && params.threadId === this.threadId;
  }

  private onNotification(method: string, params: Json): void {
    switch (method) {
      case "serverRequest/resolved":
        return this.dropAsks(params.requestId);
      case "account/login/completed":
        return this.onLoginCompleted(params);
      case "account/updated":
        if ("authMode" in params) this.signedIn = params.authMode !== null ? "yes" : "no";
        return;
      case "account/rateLimits/updated":
        return this.onRateLimits(params.rateLimits);
    }
    if (!this.forThread(params)) return;
    const item = isObj(params.item) ? params.item : null;
    switch (method) {
      case "item/started":
        if (item) this.itemStarted(item);
        return;
      case "item/completed":
        if (item) this.itemCompleted(item);
        return;
      case "item/agentMessage/delta":
        return this.agentDelta(str(params.itemId) ?? "", str(params.delta) ?? "");
      case "item/reasoning/summaryTextDelta":
      case "item/reasoning/summaryPartAdded":
      case "item/reasoning/textDelta":
        return this.openReasoning(str(params.itemId) ?? "");
      case "item/commandExecution/outputDelta": {
        const id = str(params.itemId) ?? "";
        const text = (this.outputs.get(id) ?? "") + (str(params.delta) ?? "");
        this.outputs.set(id, text.length > STREAMED_OUTPUT_KEEP ? text.slice(-STREAMED_OUTPUT_KEEP) : text);
        return;
      }
      case "item/fileChange/patchUpdated":
        this.changes.set(str(params.itemId) ?? "", readChanges(params.changes));
        return;
      case "turn/started":
        return this.turnStarted(isObj(params.turn) ? params.turn : {});
      case "turn/completed":
        return this.turnCompleted(isObj(params.turn) ? params.turn : {});
      case "turn/plan/updated":
        return this.planUpdated(params.plan);
      case "thread/tokenUsage/updated":
        return this.tokenUsage(isObj(params.tokenUsage) ? params.tokenUsage : {});
      case "error":
        return this.onError(params.error, params.willRetry === true);
    }
  }

  private turnStarted(turn: Json): void {
    if (this.turnState === "idle") this.resetTurn();
    const id = nonBlank(turn.id) ?? this.turnId;
    this.turnId = id;
    this.turnState = "running";
    if (id) this.emitRequesting(id);
    if (this.interruptWaiting && id) {
      this.interruptWaiting = false;
      this.request("turn/interrupt", { threadId: this.threadId, turnId: id }, { kind: "interrupt" });
    }
    this.pump();
  }

  private turnCompleted(turn: Json): void {
    if (this.reasoningOpen.size > 0) this.emit(streamEvent({ type: "content_block_stop", index: 0 }));
    this.reasoningOpen.clear();
    this.streaming = null;
    this.textStarted.clear();
    this.texts.clear();
    this.asks.clear();
    const u = this.turnUsage;
    const common: Json = {
      num_turns: 1,
      duration_ms: num(turn.durationMs) ?? 0,
      usage: {
        input_tokens: u.inputTokens - u.cachedInputTokens,
        output_tokens: u.outputTokens,
        cache_read_input_tokens: u.cachedInputTokens,
        cache_creation_input_tokens: 0,
      },
    };
    if (turn.status === "completed") {
      this.emit({
        type: "result",
        subtype: "success",
        is_error: false,
        result: this.lastAgentText,
        terminal_reason: "completed",
        ...common,
      });
    } else if (turn.status === "interrupted") {
      this.emit(interruptedEcho());
      this.emit(resultError("Stopped", { terminal_reason: "interrupted", ...common }));
    } else {
      const facts = turn.error !== undefined && turn.error !== null ? classifyError(turn.error) : this.lastError;
      if (facts) this.reportError(facts);
      const extra: Json = { terminal_reason: "api_error", ...common };
      if (facts?.usageLimit) extra.api_error = "usage_limit_reached";
      this.emit(resultError(facts?.text || "Codex stopped — the turn failed.", extra));
    }
    this.turnState = "idle";
    this.turnId = null;
    this.interruptWaiting = false;
    this.steerFailed = false;
    this.changes.clear();
    this.outputs.clear();
    this.pump();
  }

  private tokenUsage(t: Json): void {
    if (!isObj(t.total) || !isObj(t.last)) return;
    const total = readUsage(t.total);
    const last = readUsage(t.last);
    const window = num(t.modelContextWindow);
    if (window !== undefined) this.contextWindow = window;
    const prev = this.totalUsage;
    const inc: Usage = prev
      ? {
          inputTokens: Math.max(0, total.inputTokens - prev.inputTokens),
          cachedInputTokens: Math.max(0, total.cachedInputTokens - prev.cachedInputTokens),
          outputTokens: Math.max(0, total.outputTokens - prev.outputTokens),
          totalTokens: Math.max(0, total.totalTokens - prev.totalTokens),
        }
      : last;
    this.totalUsage = total;
    this.lastUsage = last;
    if (this.turnState === "idle") return;
    const s = this.turnUsage;
    this.turnUsage = {
      inputTokens: s.inputTokens + inc.inputTokens,
      cachedInputTokens: s.cachedInputTokens + inc.cachedInputTokens,
      outputTokens: s.outputTokens + inc.outputTokens,
      totalTokens: s.totalTokens + inc.totalTokens,
    };
    if (inc.outputTokens > 0) {
      this.emit(streamEvent({ type: "message_delta", usage: { output_tokens: inc.outputTokens } }));
      this.emit(streamEvent({ type: "message_stop" }));
    }
  }

  private planUpdated(plan: unknown): void {
    const todos = planTodos(plan);
    const key = JSON.stringify(todos);
    if (key === this.lastPlan) return;
    this.lastPlan = key;
    const id = `codex-plan-${++this.planCount}`;
    this.emitToolUses(id, [{ id, name: "TodoWrite", input: { todos } }]);
    this.emitToolResult({ id, content: "Plan updated.", isError: false });
  }

  // ---- errors

  private nextErrorId(): string {
    return `codex-error-${++this.errorCount}`;
  }

  private onError(error: unknown, willRetry: boolean): void {
    const facts = classifyError(error);
    if (willRetry) {
      this.retries += 1;
      const m = /(\d+)\s*\/\s*(\d+)/.exec(facts.text);
      const msg: Json = { type: "system", subtype: "api_retry", attempt: m ? Number(m[1]) : this.retries };
      if (m) msg.max_retries = Number(m[2]);
      if (facts.status !== undefined) msg.error_status = facts.status;
      msg.error = facts.category;
      this.emit(msg);
      return;
    }
    this.lastError = facts;
    this.reportError(facts);
  }

  private reportError(facts: ErrorFacts): void {
    if (this.errorReported) return;
    this.errorReported = true;
    if (facts.unauthorized) {
      this.signedIn = "no";
      this.emit(syntheticError(this.nextErrorId(), "authentication_failed", facts.text || NOT_SIGNED_IN));
    } else if (facts.usageLimit) {
      const extra: Json = { api_error: "usage_limit_reached" };
      const info = rateLimitInfo(this.limits);
      if (info && info.status === "rejected") extra.api_error_params = { rate_limit_info: info };
      this.emit(syntheticError(this.nextErrorId(), "rate_limit", facts.text || "Codex usage limit reached.", extra));
    } else if (facts.text) {
      this.emit(syntheticError(this.nextErrorId(), facts.category, facts.text));
    }
  }

  private onRateLimits(v: unknown): void {
    this.limits = mergeLimits(this.limits, readLimits(v));
    const info = rateLimitInfo(this.limits);
    if (info) this.emit({ type: "rate_limit_event", rate_limit_info: info });
  }

  // ---- items

  private assistant(id: string, content: Json[]): Json {
    return { type: "assistant", message: { id, model: this.currentModel, role: "assistant", content } };
  }

  private emitToolUses(messageId: string, uses: ToolUse[]): void {
    const fresh = uses.filter((u) => !this.toolUsesSent.has(u.id));
    if (fresh.length === 0) return;
    for (const u of fresh) this.toolUsesSent.add(u.id);
    this.emit(this.assistant(messageId, fresh.map((u) => ({ type: "tool_use", id: u.id, name: u.name, input: u.input }))));
  }

  private emitToolResult(r: ToolResult): void {
    if (!this.toolUsesSent.has(r.id) || this.toolResultsSent.has(r.id)) return;
    this.toolResultsSent.add(r.id);
    this.emit(toolResultMessage(r.id, r.content, r.isError, r.structured));
  }

  private itemChanges(item: Json): FileChange[] {
    const own = readChanges(item.changes);
    return own.length > 0 ? own : (this.changes.get(str(item.id) ?? "") ?? []);
  }

  private itemToolUses(id: string, item: Json): ToolUse[] {
    if (item.type === "commandExecution") return [commandToolUse(id, item)];
    if (item.type === "fileChange") return this.itemChanges(item).map((c, i) => changeToolUse(changeToolId(id, i), c));
    const use = simpleToolUse(id, item);
    return use ? [use] : [];
  }

  private itemStarted(item: Json): void {
    const id = str(item.id) ?? "";
    switch (item.type) {
      case "agentMessage":
        return this.startMessage(id);
      case "reasoning":
        return this.openReasoning(id);
      case "webSearch":
        if (nonBlank(item.query)) this.emitToolUses(id, this.itemToolUses(id, item));
        return;
      case "fileChange": {
        const own = readChanges(item.changes);
        if (own.length > 0) this.changes.set(id, own);
        this.emitToolUses(id, this.itemToolUses(id, item));
        return;
      }
      default:
        this.emitToolUses(id, this.itemToolUses(id, item));
    }
  }

  private itemCompleted(item: Json): void {
    const id = str(item.id) ?? "";
    switch (item.type) {
      case "agentMessage":
        return this.completeMessage(id, item);
      case "reasoning":
        if (this.reasoningOpen.delete(id)) this.emit(streamEvent({ type: "content_block_stop", index: 0 }));
        return;
      case "plan":
        if (nonBlank(item.text)) this.emit(this.assistant(id, [{ type: "text", text: item.text }]));
        return;
      case "contextCompaction":
        this.emit({ type: "system", subtype: "compact_boundary" });
        return;
      case "userMessage":
        return;
      case "commandExecution":
        this.emitToolUses(id, this.itemToolUses(id, item));
        this.emitToolResult(commandResult(id, item, this.outputs.get(id) ?? ""));
        return;
      case "fileChange": {
        const changes = this.itemChanges(item);
        this.emitToolUses(id, changes.map((c, i) => changeToolUse(changeToolId(id, i), c)));
        changes.forEach((c, i) => this.emitToolResult(changeResult(changeToolId(id, i), c, item.status)));
        return;
      }
      default: {
        const uses = this.itemToolUses(id, item);
        if (uses.length === 0) return;
        this.emitToolUses(id, uses);
        this.emitToolResult(simpleResult(id, item));
      }
    }
  }

  private focusStream(id: string): void {
    if (this.streaming === id) return;
    this.streaming = id;
    this.emit(streamEvent({ type: "message_start", message: { id } }));
  }

  private startMessage(id: string): void {
    this.focusStream(id);
    if (this.textStarted.has(id)) return;
    this.textStarted.add(id);
    this.emit(streamEvent({ type: "content_block_start", index: 0, content_block: { type: "text", text: "" } }));
  }

  private agentDelta(id: string, delta: string): void {
    this.startMessage(id);
    this.texts.set(id, (this.texts.get(id) ?? "") + delta);
    if (delta !== "")
      this.emit(streamEvent({ type: "content_block_delta", index: 0, delta: { type: "text_delta", text: delta } }));
  }

  private completeMessage(id: string, item: Json): void {
    if (this.textStarted.delete(id)) this.emit(streamEvent({ type: "content_block_stop", index: 0 }));
    if (this.streaming === id) this.streaming = null;
    const text = str(item.text) ?? this.texts.get(id) ?? "";
    this.texts.delete(id);
    if (text.trim() === "") return;
    this.emit(this.assistant(id, [{ type: "text", text }]));
    this.lastAgentText = text;
  }

  private openReasoning(id: string): void {
    if (this.reasoningOpen.has(id)) return;
    this.reasoningOpen.add(id);
    this.focusStream(id);
    this.emit(streamEvent({ type: "content_block_start", index: 0, content_block: { type: "thinking", thinking: "" } }));
  }

  // ---- approvals

  private onCodexRequest(rpcId: unknown, method: string, params: Json): void {
    switch (method) {
      case "item/commandExecution/requestApproval":
      case "execCommandApproval":
        return this.askCommand(rpcId, method === "execCommandApproval", params);
      case "item/fileChange/requestApproval":
      case "applyPatchApproval":
        return this.askFileChange(rpcId, method === "applyPatchApproval", params);
      default:
        this.sink.agent({ id: rpcId, error: { code: -32601, message: `Caldrow doesn't handle ${method}` } });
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
    if (!older && this.forThread(params)) this.emitToolUses(toolId, [{ id: toolId, name: "Bash", input }]);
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
    this.ask(rpcId, older, this.toolUsesSent.has(toolId) ? [toolId] : [], request);
  }

  private askFileChange(rpcId: unknown, older: boolean, params: Json): void {
    if (MODES[this.mode].autoEdits) {
      this.sink.agent({ id: rpcId, result: { decision: older ? "approved" : "accept" } });
      return;
    }
    const itemId = nonBlank(older ? params.callId : params.itemId) ?? String(rpcId);
    const given = readChanges(params.fileChanges);
    const changes = given.length > 0 ? given : (this.changes.get(itemId) ?? []);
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

  private onAskAnswer(response: Json): void {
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
    this.sink.agent({ id: ask.rpcId, result: { decision: ask.older ? OLDER_DECISIONS[decision] : decision } });
    if (answer === "allow" || answer === "allowAlways") {
      const setMode = permissions.find((p) => p.type === "setMode");
      const mode = setMode ? codexMode(setMode.mode) : null;
      if (mode && mode !== this.mode) {
        this.mode = mode;
        this.emit(statusMessage(null, { permissionMode: mode }));
      }
    } else {
      for (const id of ask.tools) this.emitToolResult({ id, content: "The user declined this.", isError: true });
    }
  }

  private dropAsks(rpcId: unknown): void {
    for (const [requestId, ask] of [...this.asks]) {
      if (ask.rpcId !== rpcId) continue;
      this.asks.delete(requestId);
      this.emit({ type: "control_cancel_request", request_id: requestId });
    }
  }

  // ---- sign-in

  private onLoginCompleted(params: Json): void {
    const id = str(params.loginId);
    if (id && this.loginId && id !== this.loginId) return;
    if (params.success === true) {
      this.signedIn = "yes";
      this.loginOutcome = { ok: true };
    } else {
      this.loginOutcome = { ok: false, error: nonBlank(params.error) ?? "The login didn't finish." };
    }
    this.settleLogin();
  }

  private settleLogin(): void {
    const outcome = this.loginOutcome;
    if (!outcome || this.parkedWaits.length === 0) return;
    this.loginOutcome = null;
    if (outcome.ok) {
      this.request("account/read", { refreshToken: false }, { kind: "loginAccount" });
      return;
    }
    const waits = this.parkedWaits;
    this.parkedWaits = [];
    for (const id of waits) this.refuse(id, outcome.error);
  }
}
