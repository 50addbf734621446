// The Codex app-server adapter: the page speaks stream-JSON to it, it speaks Codex's JSON-RPC to
// the agent, and everything Codex does comes back to the page as stream-JSON. All conversation
// state lives here, in memory, for the life of one agent process. This file runs the conversation
// (the page's requests, threads, turns and what is sent when); its rooms beside it hold the
// framing (requests), the records, the approvals, the session's settings, sign-in and usage.
import { errorLine, successLine } from "../protocol";
import {
  interruptedEcho,
  isObj,
  nonBlank,
  num,
  ProtocolAdapter,
  resultError,
  statusMessage,
  streamEvent,
  str,
  syntheticError,
  userParts,
  type AdapterOptions,
  type Json,
} from "../adapterKit";
import { CodexApprovals } from "./approvals";
import { classifyError, errorRecord, NOT_SIGNED_IN, retryRecord, type ErrorFacts } from "./errors";
import { mergeLimits, rateLimitInfo, readLimits, usageAnswer, type CodexLimits } from "./rateLimits";
import { CodexRecords } from "./records";
import { CodexConnection, rpcErrorMessage, type Answered, type CodexPeer, type Purpose, type QueuedInput } from "./requests";
import { codexMode, CodexSession } from "./session";
import { CodexSignIn } from "./signIn";
import { CodexUsage } from "./usage";

export { NOT_SIGNED_IN } from "./errors";

/** Pages of a resumed thread's turns read at most (an agent that always answers a next page stops there). */
const MAX_TURN_PAGES = 500;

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

export class CodexAdapter extends ProtocolAdapter {
  private readonly connection: CodexConnection;
  private readonly session: CodexSession;
  private readonly records: CodexRecords;
  private readonly approvals: CodexApprovals;
  private readonly signIn: CodexSignIn;
  private readonly usage = new CodexUsage();

  private pageInits: string[] = [];
  private collecting: { account?: Json | null; accountDone: boolean; models: Json[]; modelsDone: boolean } | null =
    null;
  private signInChecking = false;

  private threadId: string | null = null;
  private threadState: "none" | "starting" | "ready" = "none";
  private resumeId: string | null;
  private cwd: string | null;
  private queue: QueuedInput[] = [];
  /** A resumed thread's turns are being fetched: nothing new is sent before they are shown. */
  private hydrating = false;

  private turnState: "idle" | "starting" | "running" = "idle";
  private turnId: string | null = null;
  private requestingSent = new Set<string>();
  private interruptWaiting = false;
  private steer: QueuedInput[] | null = null;
  private steerFailed = false;

  private lastError: ErrorFacts | null = null;
  private errorReported = false;
  private retries = 0;
  private limits: CodexLimits = {};

  constructor(options: AdapterOptions) {
    super();
    this.cwd = options.cwd;
    this.resumeId = options.resume;
    const peer: CodexPeer = {
      answered: (purpose, result, error) => this.answered(purpose, result, error),
      asked: (rpcId, method, params) => this.approvals.onRequest(rpcId, method, params),
      notified: (method, params) => this.notified(method, params),
      initFailed: (failure) => this.initFailed(failure),
    };
    this.connection = new CodexConnection((line) => this.sink.agent(line), options.clientVersion, peer);
    this.session = new CodexSession(options);
    this.records = new CodexRecords(
      (msg) => this.emit(msg),
      () => this.session.currentModel,
    );
    this.approvals = new CodexApprovals(
      this.connection,
      this.session,
      this.records,
      (msg) => this.emit(msg),
      (params) => this.forThread(params),
    );
    this.signIn = new CodexSignIn(this.connection, this.session, {
      answer: (id, response) => this.answer(id, response),
      refuse: (id, error) => this.refuse(id, error),
    });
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
      this.approvals.onAnswer(msg.response);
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
        this.session.mode = mode;
        return this.answer(requestId);
      }
      case "set_model":
        this.session.chooseModel(str(req.model));
        return this.answer(requestId);
      case "get_usage":
        if (this.session.accountType === "apiKey")
          return this.answer(requestId, { subscription_type: null, rate_limits_available: false, rate_limits: null });
        this.request("account/rateLimits/read", undefined, { kind: "rateLimits", requestId });
        return;
      case "get_context_usage": {
        const usage = this.usage.contextAnswer();
        if (!usage) return this.refuse(requestId, "Codex hasn't reported its context use yet.");
        return this.answer(requestId, usage);
      }
      case "claude_authenticate":
        return this.signIn.start(requestId, req);
      case "claude_oauth_wait_for_completion":
        return this.signIn.wait(requestId);
      default:
        this.refuse(requestId, `Codex doesn't support ${subtype || "that request"}.`);
    }
  }

  // ---- what goes out

  private emitRaw(msg: Json): void {
    this.sink.chat(this.records.replaying ? { ...msg, isReplay: true } : msg);
  }

  /** A stream-JSON message for the page, under the thread's id once there is one. */
  private emit(msg: Json): void {
    this.emitRaw(this.threadId ? { ...msg, session_id: this.threadId } : msg);
  }

  private request(method: string, params: Json | undefined, purpose: Answered): void {
    this.connection.request(method, params, purpose);
  }

  // ---- Codex's side

  protected onAgent(msg: Json): void {
    this.connection.read(msg);
  }

  private initFailed(failure: string): void {
    const inits = this.pageInits;
    this.pageInits = [];
    this.collecting = null;
    for (const id of inits) this.refuse(id, failure);
  }

  private answered(p: Answered, result: Json | undefined, error: unknown): void {
    switch (p.kind) {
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
      case "login":
        return this.signIn.started(p.requestId, result);
      case "loginAccount":
        return this.signIn.accountRead(result);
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

  private finishCollecting(): void {
    const c = this.collecting;
    if (!c || !c.accountDone || !c.modelsDone) return;
    this.collecting = null;
    const account = c.account ? this.session.accountAnswer(c.account) : undefined;
    const models = this.session.modelList(c.models);
    const inits = this.pageInits;
    this.pageInits = [];
    for (const id of inits)
      this.answer(id, { commands: [], models, ...(account !== undefined ? { account } : {}) });
    if (this.resumeId && this.session.signedIn !== "no" && this.threadState === "none") this.startThread();
  }

  // ---- threads

  private startThread(): void {
    this.threadState = "starting";
    const policy = this.session.policy();
    const params: Json = { approvalPolicy: policy.approvalPolicy, sandbox: policy.sandbox };
    if (this.cwd) params.cwd = this.cwd;
    if (this.session.chosenModel) params.model = this.session.chosenModel;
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
    this.session.currentModel = nonBlank(result.model) ?? this.session.chosenModel;
    this.session.sentPolicy = p.policy;
    this.resumeId = null;
    this.threadState = "ready";
    this.emit({
      type: "system",
      subtype: "init",
      session_id: id,
      cwd: this.cwd,
      model: this.session.currentModel,
      permissionMode: this.session.mode,
      slash_commands: [],
    });
    if (p.resume && Array.isArray(thread.turns) && thread.turns.length > 0) this.records.replay(thread.turns);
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
    this.records.replay(turns);
    this.pump();
  }

  private onThreadFailed(p: Extract<Purpose, { kind: "thread" }>, message: string): void {
    if (p.resume) {
      this.resumeId = null;
      this.emit(
        syntheticError(
          this.records.errorId(),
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

  // ---- sending

  private pump(): void {
    if (this.queue.length === 0 || this.signInChecking || this.hydrating) return;
    if (this.session.signedIn === "no" && this.turnState === "idle") {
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
      const account = this.session.accountAnswer(result);
      if (account.tokenSource === "none") {
        this.queue = [];
        this.emit(syntheticError(this.records.errorId(), "authentication_failed", NOT_SIGNED_IN));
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
      this.session.signedIn = "unknown";
    }
    this.pump();
  }

  /** A new turn's sums and error state, whether the page or Codex itself started it. */
  private resetTurn(): void {
    this.usage.startTurn();
    this.records.lastAgentText = "";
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
    const purpose: Answered = { kind: "turn", ...this.session.turnSettings(params) };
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
    this.session.restore(p);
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

  private notified(method: string, params: Json): void {
    switch (method) {
      case "serverRequest/resolved":
        return this.approvals.drop(params.requestId);
      case "account/login/completed":
        return this.signIn.completed(params);
      case "account/updated":
        if ("authMode" in params) this.session.signedIn = params.authMode !== null ? "yes" : "no";
        return;
      case "account/rateLimits/updated":
        return this.onRateLimits(params.rateLimits);
    }
    if (!this.forThread(params)) return;
    const item = isObj(params.item) ? params.item : null;
    switch (method) {
      case "item/started":
        if (item) this.records.itemStarted(item);
        return;
      case "item/completed":
        if (item) this.records.itemCompleted(item);
        return;
      case "item/agentMessage/delta":
        return this.records.agentDelta(str(params.itemId) ?? "", str(params.delta) ?? "");
      case "item/reasoning/summaryTextDelta":
      case "item/reasoning/summaryPartAdded":
      case "item/reasoning/textDelta":
        return this.records.openReasoning(str(params.itemId) ?? "");
      case "item/commandExecution/outputDelta":
        return this.records.outputDelta(str(params.itemId) ?? "", str(params.delta) ?? "");
      case "item/fileChange/patchUpdated":
        return this.records.patchUpdated(str(params.itemId) ?? "", params.changes);
      case "turn/started":
        return this.turnStarted(isObj(params.turn) ? params.turn : {});
      case "turn/completed":
        return this.turnCompleted(isObj(params.turn) ? params.turn : {});
      case "turn/plan/updated":
        return this.records.planUpdated(params.plan);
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
    this.records.endTurn();
    this.approvals.clear();
    const common: Json = { num_turns: 1, duration_ms: num(turn.durationMs) ?? 0, usage: this.usage.turnRecord() };
    if (turn.status === "completed") {
      this.emit({
        type: "result",
        subtype: "success",
        is_error: false,
        result: this.records.lastAgentText,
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
    this.pump();
  }

  private tokenUsage(t: Json): void {
    const outputTokens = this.usage.update(t, this.turnState !== "idle");
    if (outputTokens > 0) {
      this.emit(streamEvent({ type: "message_delta", usage: { output_tokens: outputTokens } }));
      this.emit(streamEvent({ type: "message_stop" }));
    }
  }

  // ---- errors and limits

  private onError(error: unknown, willRetry: boolean): void {
    const facts = classifyError(error);
    if (willRetry) {
      this.retries += 1;
      this.emit(retryRecord(facts, this.retries));
      return;
    }
    this.lastError = facts;
    this.reportError(facts);
  }

  private reportError(facts: ErrorFacts): void {
    if (this.errorReported) return;
    this.errorReported = true;
    if (facts.unauthorized) this.session.signedIn = "no";
    const record = errorRecord(facts, this.limits, () => this.records.errorId());
    if (record) this.emit(record);
  }

  private onRateLimits(v: unknown): void {
    this.limits = mergeLimits(this.limits, readLimits(v));
    const info = rateLimitInfo(this.limits);
    if (info) this.emit({ type: "rate_limit_event", rate_limit_info: info });
  }
}
