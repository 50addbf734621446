// The Agent Client Protocol adapter: one class for every ACP agent (Gemini CLI, Copilot CLI,
// OpenCode, Qwen Code, goose). The page speaks stream-JSON to it, it speaks ACP version 1 to the
// agent, and what the agent does comes back as stream-JSON. This file runs the conversation (the
// page's requests, starting, sessions, turns and sign-in); its rooms beside it hold the framing
// (requests), the records, the approvals and the session's settings.
import {
  interruptedEcho,
  isObj,
  nonBlank,
  num,
  ProtocolAdapter,
  resultError,
  statusMessage,
  str,
  userParts,
  type AdapterOptions,
  type Json,
} from "../adapterKit";
import { errorLine, successLine } from "../protocol";
import type { AgentEntry } from "../../state/chatAgents";
import { AcpApprovals } from "./approvals";
import { AcpRecords } from "./records";
import { AcpConnection, acpErrorText, isAuthError, METHOD_NOT_FOUND, type Purpose } from "./requests";
import { AcpSettings } from "./settings";

function usableSignIn(m: unknown): m is Json {
  if (!isObj(m) || typeof m.id !== "string") return false;
  if (m.type !== undefined && m.type !== "agent") return false;
  const meta = isObj(m._meta) ? m._meta : {};
  if (meta.type !== undefined && meta.type !== "agent") return false;
  if ("api-key" in meta || "gateway" in meta) return false;
  return !/api[\s_-]?key|vertex|gateway/i.test(`${m.id} ${str(m.name) ?? ""}`);
}

interface Turn {
  rpcId: number | null;
  cancelled: boolean;
  clear: boolean;
}

const CLEAR_COMMAND = /^\/(clear|reset|new)(\s|$)/;

export class AcpAdapter extends ProtocolAdapter {
  private readonly label: string;
  private readonly connection: AcpConnection;
  private readonly records: AcpRecords;
  private readonly settings: AcpSettings;
  private readonly approvals: AcpApprovals;

  private phase: "idle" | "initializing" | "opening" | "ready" | "failed" | "signed-out" = "idle";
  private failure = "";
  private initialized = false;
  private caps = { load: false, resume: false, image: false };
  private authMethods: Json[] = [];

  private sessionId: string | null = null;
  private reopenId: string | null;
  private loadingId: string | null = null;

  private pendingInit: string | null = null;

  private login: "idle" | "pending" | "opening" | "failed" = "idle";
  private loginError: string | null = null;
  private parkedWait: string | null = null;
  private loginRetry = false;

  private turn: Turn | null = null;
  private queue: Json[][] = [];

  constructor(
    private readonly entry: AgentEntry,
    private readonly options: AdapterOptions,
  ) {
    super();
    this.label = entry.label;
    this.reopenId = options.resume;
    this.connection = new AcpConnection((line) => this.sink.agent(line), {
      request: (rpcId, method, params) => this.onAgentRequest(rpcId, method, params),
      notification: (method, params) => this.onNotification(method, params),
      answer: (purpose, result, error) => this.onAnswer(purpose, result, error),
    });
    this.records = new AcpRecords({
      emit: (msg) => this.emit(msg),
      model: () => this.settings.model(),
      live: () => this.live(),
      loading: () => this.loadingId !== null,
    });
    this.settings = new AcpSettings(
      {
        label: this.label,
        agentId: entry.id,
        cwd: options.cwd,
        sessionId: () => this.sessionId,
        request: (method, params, purpose) => void this.connection.request(method, params, purpose),
        page: { answer: (id, response) => this.answerPage(id, response), refuse: (id, error) => this.refusePage(id, error) },
        emit: (msg) => this.emit(msg),
        note: (text) => this.records.note(text),
      },
      { mode: options.mode, model: options.model },
    );
    this.approvals = new AcpApprovals(
      this.connection,
      this.records,
      (msg) => this.emit(msg),
      () => this.turn?.cancelled === true,
    );
  }

  // ---- output

  private emit(msg: Json): void {
    this.sink.chat({ ...msg, session_id: this.sessionId ?? "" });
  }

  private result(extra: Json = {}): void {
    this.emit({ type: "result", subtype: "success", is_error: false, num_turns: 1, ...extra });
  }

  private resultErr(text: string): void {
    this.emit(resultError(text));
  }

  private answerPage(requestId: string, response: Json = {}): void {
    this.sink.chat(successLine(requestId, response));
  }

  private refusePage(requestId: string, error: string): void {
    this.sink.chat(errorLine(requestId, error));
  }

  // ---- the page's side

  protected onChat(msg: Json): void {
    if (msg.type === "user") this.onPrompt(msg);
    else if (msg.type === "control_request" && isObj(msg.request))
      this.onControlRequest(str(msg.request_id) ?? "", msg.request);
    else if (msg.type === "control_response" && isObj(msg.response)) this.approvals.onAnswer(msg.response);
  }

  private onControlRequest(requestId: string, req: Json): void {
    const subtype = str(req.subtype) ?? "";
    switch (subtype) {
      case "initialize":
        if (this.phase === "ready") return this.answerInit(requestId);
        if (this.phase === "failed") return this.refusePage(requestId, this.failure || `${this.label} can't start.`);
        this.pendingInit = requestId;
        if (this.phase === "idle" || this.phase === "signed-out") this.start();
        return;
      case "interrupt":
        this.interrupt();
        return this.answerPage(requestId);
      case "set_permission_mode":
        return this.settings.setMode(requestId, str(req.mode) ?? "default");
      case "set_model":
        return this.settings.setModel(requestId, str(req.model));
      case "claude_authenticate":
        return this.authenticate(requestId, str(req.methodId));
      case "claude_oauth_wait_for_completion":
        return this.waitForSignIn(requestId);
      case "get_context_usage": {
        const usage = this.settings.contextAnswer();
        if (usage) return this.answerPage(requestId, usage);
        break;
      }
    }
    this.refusePage(requestId, `${this.label} doesn't support ${subtype || "that"}`);
  }

  private answerInit(requestId: string): void {
    this.answerPage(requestId, {
      ...this.settings.initAnswer(),
      account: { tokenSource: this.phase === "signed-out" ? "none" : this.entry.id },
    });
  }

  private answerPendingInit(): void {
    const id = this.pendingInit;
    this.pendingInit = null;
    if (id !== null) this.answerInit(id);
  }

  // ---- starting

  private start(): void {
    if (this.initialized) return this.openSession("start");
    this.phase = "initializing";
    this.connection.request(
      "initialize",
      {
        protocolVersion: 1,
        clientCapabilities: { fs: { readTextFile: false, writeTextFile: false }, terminal: false },
        clientInfo: { name: "caldrow", title: "Caldrow", version: this.options.clientVersion },
      },
      { kind: "initialize" },
    );
  }

  private onInitialized(result: Json | undefined, error: unknown): void {
    if (!result) return this.fail(`${this.label} didn't start: ${acpErrorText(error)}`);
    const version = num(result.protocolVersion);
    if (version !== undefined && version !== 1)
      return this.fail(
        `${this.label} speaks version ${version} of the Agent Client Protocol; Caldrow speaks version 1. Update ${this.label}, or Caldrow.`,
      );
    const caps = isObj(result.agentCapabilities) ? result.agentCapabilities : {};
    const sessionCaps = isObj(caps.sessionCapabilities) ? caps.sessionCapabilities : {};
    const promptCaps = isObj(caps.promptCapabilities) ? caps.promptCapabilities : {};
    this.caps = { load: caps.loadSession === true, resume: isObj(sessionCaps.resume), image: promptCaps.image === true };
    this.authMethods = Array.isArray(result.authMethods) ? result.authMethods : [];
    this.initialized = true;
    this.openSession("start");
  }

  private fail(text: string): void {
    this.phase = "failed";
    this.failure = text;
    if (this.pendingInit !== null) {
      this.refusePage(this.pendingInit, text);
      this.pendingInit = null;
    }
    this.records.errorNote(text);
    if (this.queue.length > 0 && !this.turn) {
      this.queue = [];
      this.resultErr(text);
    }
  }

  private openSession(purpose: "start" | "clear"): void {
    const cwd = this.options.cwd;
    if (!cwd) return this.fail(`${this.label} needs a folder to work in.`);
    this.phase = "opening";
    const base = { cwd, mcpServers: [] };
    if (purpose === "start" && this.reopenId) {
      const id = this.reopenId;
      if (this.caps.load) {
        this.records.replaying = true;
        this.loadingId = id;
        this.connection.request("session/load", { sessionId: id, ...base }, { kind: "session", purpose, method: "load", id });
        return;
      }
      if (this.caps.resume) {
        this.connection.request("session/resume", { sessionId: id, ...base }, { kind: "session", purpose, method: "resume", id });
        return;
      }
      this.reopenId = null;
      this.records.note(`${this.label} can't reopen earlier conversations, so this is a new one.`);
    }
    this.connection.request("session/new", base, { kind: "session", purpose, method: "new", id: null });
  }

  private onSession(p: Extract<Purpose, { kind: "session" }>, result: Json | undefined, error: unknown): void {
    if (result) {
      const id = p.method === "new" ? nonBlank(result.sessionId) : (p.id ?? undefined);
      if (id) return this.sessionOpened(p, id, result);
      error = { message: "no session id" };
    }
    this.sessionFailed(p, error);
  }

  private sessionOpened(p: Extract<Purpose, { kind: "session" }>, id: string, result: Json): void {
    this.phase = "ready";
    this.sessionId = id;
    this.reopenId = null;
    if (p.method === "load") {
      this.loadingId = null;
      this.records.flushReplay();
    }
    this.settings.opened(result);
    if (p.purpose === "clear") {
      this.records.cleared();
      this.settings.cleared();
      this.endTurn();
      this.result();
      return this.pump();
    }
    this.answerPendingInit();
    if (this.parkedWait !== null) {
      this.answerPage(this.parkedWait, { account: {} });
      this.parkedWait = null;
    }
    if (this.login === "opening") this.login = "idle";
    this.pump();
  }

  private sessionFailed(p: Extract<Purpose, { kind: "session" }>, error: unknown): void {
    const text = acpErrorText(error);
    if (p.method === "load") {
      this.records.dropReplay();
      this.loadingId = null;
    }
    if (p.purpose === "clear") {
      this.phase = "ready";
      this.endTurn();
      this.resultErr(`${this.label} couldn't start over: ${text}`);
      return this.pump();
    }
    if (isAuthError(error)) return this.signedOut(error);
    if (p.method !== "new") {
      this.reopenId = null;
      this.records.note(`Couldn't reopen the earlier ${this.label} conversation (${text.split("\n")[0]}), so this is a new one.`);
      return this.openSession("start");
    }
    this.phase = "idle";
    const sentence = `${this.label} couldn't start a conversation: ${text}`;
    this.answerPendingInit();
    this.records.errorNote(sentence);
    if (this.login === "opening") {
      this.login = "idle";
      if (this.parkedWait !== null) this.refusePage(this.parkedWait, sentence);
      this.parkedWait = null;
    }
    if (this.queue.length > 0) {
      this.queue = [];
      this.resultErr(sentence);
    }
  }

  private signedOut(error: unknown): void {
    this.phase = "signed-out";
    const data = isObj(error) && isObj(error.data) ? error.data : {};
    if (Array.isArray(data.authMethods)) this.authMethods = data.authMethods;
    this.answerPendingInit();
    if (this.login === "opening") {
      if (this.loginRetry) {
        this.loginRetry = false;
        return this.openSession("start");
      }
      this.login = "idle";
      if (this.parkedWait !== null) this.refusePage(this.parkedWait, `${this.label} still isn't signed in.`);
      this.parkedWait = null;
    }
    if (this.queue.length > 0) {
      this.queue = [];
      this.signInTexts();
    }
  }

  private signInTexts(): void {
    this.records.errorNote(`${this.label} isn't signed in. ${this.entry.signIn}`, "authentication_failed");
    this.resultErr(`${this.label} isn't signed in.`);
  }


  private onPrompt(msg: Json): void {
    const blocks: Json[] = [];
    let dropped = 0;
    for (const part of userParts(msg)) {
      if ("text" in part) {
        if (part.text !== "") blocks.push({ type: "text", text: part.text });
      } else if (this.caps.image) {
        blocks.push({ type: "image", mimeType: part.mediaType, data: part.data });
      } else {
        dropped += 1;
      }
    }
    if (dropped > 0)
      this.records.note(
        dropped === 1
          ? `${this.label} can't take pictures, so the picture wasn't sent.`
          : `${this.label} can't take pictures, so the pictures weren't sent.`,
      );
    if (blocks.length === 0) {
      if (!this.turn) this.resultErr("Nothing was sent.");
      return;
    }
    this.queue.push(blocks);
    this.pump();
  }

  private pump(): void {
    if (this.queue.length === 0 || this.turn) return;
    switch (this.phase) {
      case "ready":
        return this.startTurn(this.queue.splice(0).flat());
      case "failed":
        this.queue = [];
        return this.resultErr(this.failure || `${this.label} can't start.`);
      case "idle":
      case "signed-out":
        return this.start();
    }
  }

  private startTurn(blocks: Json[]): void {
    this.records.flushReplay();
    this.records.replaying = false;
    const only = blocks.length === 1 && blocks[0].type === "text" ? (blocks[0].text as string).trim() : null;
    const command = only !== null ? CLEAR_COMMAND.exec(only) : null;
    if (command && !this.settings.hasCommand(command[1])) {
      this.turn = { rpcId: null, cancelled: false, clear: true };
      this.emit(statusMessage("requesting"));
      this.openSession("clear");
      return;
    }
    const rpcId = this.connection.request("session/prompt", { sessionId: this.sessionId, prompt: blocks }, { kind: "prompt" });
    this.turn = { rpcId, cancelled: false, clear: false };
    this.emit(statusMessage("requesting"));
  }

  private endTurn(): void {
    this.turn = null;
    this.records.endTurn();
    this.approvals.cancelAll();
  }

  private onPromptAnswer(result: Json | undefined, error: unknown): void {
    const cancelled = this.turn?.cancelled ?? false;
    this.endTurn();
    const reason = result ? str(result.stopReason) : undefined;
    if (result && reason === "end_turn" && !cancelled) {
      const u = isObj(result.usage) ? result.usage : {};
      const fields: [string, string][] = [
        ["input_tokens", "inputTokens"],
        ["output_tokens", "outputTokens"],
        ["cache_read_input_tokens", "cachedReadTokens"],
        ["cache_creation_input_tokens", "cachedWriteTokens"],
      ];
      const usage: Json = {};
      for (const [to, from] of fields) usage[to] = num(u[from]) ?? 0;
      this.result(fields.some(([, from]) => num(u[from]) !== undefined) ? { usage } : {});
    } else if (cancelled || reason === "cancelled") {
      this.emit(interruptedEcho());
      this.resultErr("Stopped");
    } else if (!result) {
      if (isAuthError(error)) {
        this.phase = "signed-out";
        this.signInTexts();
      } else {
        this.resultErr(`${this.label}: ${acpErrorText(error)}`);
      }
    } else {
      const texts: Record<string, string> = {
        max_tokens: `${this.label} stopped: its reply reached the length limit.`,
        max_turn_requests: `${this.label} stopped: it reached its limit of steps for one message.`,
        refusal: `${this.label} declined to continue. This message and what follows it won't be part of what it remembers.`,
      };
      this.resultErr(texts[reason ?? ""] ?? `${this.label} stopped (${reason || "no reason given"}).`);
    }
    this.pump();
  }

  private interrupt(): void {
    const turn = this.turn;
    if (turn && !turn.cancelled) {
      turn.cancelled = true;
      if (!turn.clear) this.connection.notify("session/cancel", { sessionId: this.sessionId });
      this.approvals.cancelAll();
    } else if (!turn && this.queue.length > 0) {
      this.queue = [];
      this.emit(interruptedEcho());
      this.resultErr("Stopped");
    }
  }

  // ---- the agent's side

  protected onAgent(msg: Json): void {
    this.connection.read(msg);
  }

  private onAgentRequest(rpcId: unknown, method: string, params: Json): void {
    if (method === "session/request_permission") return this.approvals.onRequest(rpcId, params);
    this.connection.refuse(rpcId, METHOD_NOT_FOUND, `Method not found: ${method}`);
  }

  private onNotification(method: string, params: Json): void {
    if (method === "session/update") return this.onUpdate(params);
    if (method === "$/cancel_request") return this.approvals.onCancelRequest(params.requestId);
  }

  private onAnswer(purpose: Purpose, result: Json | undefined, error: unknown): void {
    switch (purpose.kind) {
      case "initialize":
        return this.onInitialized(result, error);
      case "session":
        return this.onSession(purpose, result, error);
      case "prompt":
        return this.onPromptAnswer(result, error);
      case "setting":
        return this.settings.onSwitched(purpose, result, error);
      case "authenticate":
        return this.onAuthenticated(result, error);
    }
  }

  private live(): boolean {
    return this.turn !== null && !this.turn.clear;
  }

  private onUpdate(params: Json): void {
    const sid = params.sessionId;
    if (sid !== this.sessionId && sid !== this.loadingId) return;
    const u = isObj(params.update) ? params.update : {};
    if (!this.records.onUpdate(u)) this.settings.onUpdate(u);
  }

  // ---- sign-in

  private authenticate(requestId: string, methodId: string | undefined): void {
    if (this.login === "pending" || this.login === "opening")
      return this.answerPage(requestId, { automaticUrl: "", manualUrl: "" });
    if (!this.initialized) return this.refusePage(requestId, `${this.label} hasn't started yet.`);
    const method = this.authMethods.filter(usableSignIn).find((m) => !methodId || m.id === methodId);
    if (!method) return this.refusePage(requestId, `${this.label} can't sign in from here. ${this.entry.signIn}`);
    this.login = "pending";
    this.loginError = null;
    this.connection.request("authenticate", { methodId: method.id }, { kind: "authenticate" });
    this.answerPage(requestId, { automaticUrl: "", manualUrl: "" });
  }

  private waitForSignIn(requestId: string): void {
    if (this.login === "pending" || this.login === "opening") {
      this.parkedWait = requestId;
      return;
    }
    if (this.login === "failed") {
      this.login = "idle";
      return this.refusePage(requestId, this.loginError ?? `${this.label} sign-in failed.`);
    }
    if (this.phase === "ready") return this.answerPage(requestId, { account: {} });
    this.refusePage(requestId, `${this.label} sign-in hasn't started.`);
  }

  private onAuthenticated(result: Json | undefined, error: unknown): void {
    if (!result) {
      this.login = "failed";
      this.loginError = `${this.label} sign-in failed: ${acpErrorText(error)}`;
      if (this.parkedWait !== null) {
        this.refusePage(this.parkedWait, this.loginError);
        this.parkedWait = null;
        this.login = "idle";
      }
      return;
    }
    this.login = "opening";
    if (this.phase === "ready") {
      if (this.parkedWait !== null) this.answerPage(this.parkedWait, { account: {} });
      this.parkedWait = null;
      this.login = "idle";
    } else if (this.phase === "opening") {
      this.loginRetry = true;
    } else {
      this.openSession("start");
    }
  }
}
