// The Agent Client Protocol adapter: one class for every ACP agent (Gemini CLI, Copilot CLI,
// OpenCode, Qwen Code, goose). The page speaks stream-JSON to it, it speaks ACP version 1 to the
// agent, and what the agent does comes back as stream-JSON.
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
  userText,
  type AdapterOptions,
  type Json,
} from "../adapterKit";
import { errorLine, successLine } from "../protocol";
import type { AgentEntry } from "../../state/chatAgents";
import {
  applyToolUpdate,
  blockText,
  isFinished,
  mapToolCall,
  newToolCall,
  planTodos,
  toolResultContent,
  type AcpToolCall,
} from "./toolCalls";

const AUTH_REQUIRED = -32000;
const METHOD_NOT_FOUND = -32601;
const REQUEST_CANCELLED = -32800;

const MODE_PATTERNS: [string, RegExp][] = [
  ["default", /^(default|ask|manual|normal|build)$/i],
  ["acceptEdits", /^(accept[-_ ]?edits?|auto[-_ ]?edits?)$/i],
  ["plan", /^(plan|planning|architect|read[-_ ]?only)$/i],
  ["bypassPermissions", /^(yolo|bypass(permissions)?|full[-_ ]?access)$/i],
  ["auto", /^auto$/i],
];

const MODE_LABELS: Record<string, string> = {
  default: "Ask",
  acceptEdits: "Accept edits",
  auto: "Auto",
  plan: "Plan",
  bypassPermissions: "Bypass",
};

interface Choice {
  id: string;
  name: string;
  description?: string;
}

interface Setting {
  current: string | null;
  choices: Choice[];
  configId: string | null;
}

/** The Claude permission mode an agent mode stands for, or null. */
export function claudeMode(choice: { id: string; name?: string }): string | null {
  const name = (choice.name ?? "").trim();
  for (const [mode, pattern] of MODE_PATTERNS) if (pattern.test(choice.id) || pattern.test(name)) return mode;
  return null;
}

function acpErrorText(e: unknown): string {
  const err = isObj(e) ? e : {};
  const message = nonBlank(err.message)?.trim() ?? "unknown error";
  const data = err.data;
  const details = typeof data === "string" ? data : isObj(data) ? (str(data.details) ?? str(data.message)) : undefined;
  if (!details || message.includes(details)) return message;
  if (/^(internal error|unknown error)$/i.test(message)) return details;
  return `${message} — ${details}`;
}

function isAuthError(e: unknown): boolean {
  if (!isObj(e)) return false;
  if (e.code === AUTH_REQUIRED) return true;
  return /auth(entication)? required|not (signed|logged) in|login required/i.test(str(e.message) ?? "");
}

function flattenOptions(options: unknown): Choice[] {
  if (!Array.isArray(options)) return [];
  return options.filter(isObj).flatMap((o): Choice[] => {
    if (Array.isArray(o.options)) return flattenOptions(o.options);
    const id = str(o.value);
    if (id === undefined) return [];
    const choice: Choice = { id, name: str(o.name) ?? str(o.title) ?? id };
    if (str(o.description)) choice.description = o.description;
    return [choice];
  });
}

function configSetting(options: unknown, category: string): Setting | null {
  if (!Array.isArray(options)) return null;
  const o = options.find(
    (x) => isObj(x) && x.category === category && (x.type === undefined || x.type === "select") && typeof x.id === "string",
  );
  if (!o) return null;
  return { current: str(o.currentValue) ?? null, choices: flattenOptions(o.options), configId: o.id };
}

function plainSetting(v: unknown, currentKey: string, listKey: string, idKey: string): Setting | null {
  if (!isObj(v)) return null;
  const list = Array.isArray(v[listKey]) ? v[listKey] : [];
  const choices = list.filter(isObj).flatMap((c: Json): Choice[] => {
    const id = str(c[idKey]);
    if (id === undefined) return [];
    const choice: Choice = { id, name: str(c.name) ?? id };
    if (str(c.description)) choice.description = c.description;
    return [choice];
  });
  return { current: str(v[currentKey]) ?? null, choices, configId: null };
}

function usableSignIn(m: unknown): m is Json {
  if (!isObj(m) || typeof m.id !== "string") return false;
  if (m.type !== undefined && m.type !== "agent") return false;
  const meta = isObj(m._meta) ? m._meta : {};
  if (meta.type !== undefined && meta.type !== "agent") return false;
  if ("api-key" in meta || "gateway" in meta) return false;
  return !/api[\s_-]?key|vertex|gateway/i.test(`${m.id} ${str(m.name) ?? ""}`);
}

type Purpose =
  | { kind: "initialize" }
  | { kind: "session"; purpose: "start" | "clear"; method: "new" | "load" | "resume"; id: string | null }
  | { kind: "prompt" }
  | { kind: "setting"; which: "mode" | "model"; value: string; requestId: string | null }
  | { kind: "authenticate" };

interface Turn {
  rpcId: number | null;
  cancelled: boolean;
  clear: boolean;
}

interface Ask {
  rpcId: unknown;
  options: Json[];
}

interface StreamBlock {
  type: "text" | "thinking";
  text: string;
}

interface ReplayBuffer {
  speaker: "user" | "agent";
  messageId: string | null;
  text: string;
  pictures: Json[];
}

const CLEAR_COMMAND = /^\/(clear|reset|new)(\s|$)/;

export class AcpAdapter extends ProtocolAdapter {
  private readonly rpc = new RpcBook<Purpose>();
  private readonly label: string;

  private phase: "idle" | "initializing" | "opening" | "ready" | "failed" | "signed-out" = "idle";
  private failure = "";
  private initialized = false;
  private caps = { load: false, resume: false, image: false };
  private authMethods: Json[] = [];

  private sessionId: string | null = null;
  private reopenId: string | null;
  private loadingId: string | null = null;
  private replay = false;
  private replayBuffer: ReplayBuffer | null = null;

  private modes: Setting | null = null;
  private models: Setting | null = null;
  private wantedMode: string | null;
  private wantedModel: string | null;
  private switching: { mode?: string; model?: string } = {};
  private commands: Json[] = [];
  private usage: { used: number; size: number } | null = null;
  private lastPlan = "";

  private pendingInit: string | null = null;
  private initAnswered = false;

  private login: "idle" | "pending" | "opening" | "failed" = "idle";
  private loginError: string | null = null;
  private parkedWait: string | null = null;
  private loginRetry = false;

  private turn: Turn | null = null;
  private queue: Json[][] = [];
  private stream: { id: string; blocks: StreamBlock[]; open: boolean } | null = null;
  private tools = new Map<string, AcpToolCall>();
  private deferred: string[] = [];
  private asks = new Map<string, Ask>();
  private counter = 0;

  constructor(
    private readonly entry: AgentEntry,
    private readonly options: AdapterOptions,
  ) {
    super();
    this.label = entry.label;
    this.reopenId = options.resume;
    this.wantedMode = options.mode;
    this.wantedModel = options.model;
  }

  // ---- output

  private nextId(prefix: string): string {
    return `${prefix}-${++this.counter}`;
  }

  private emit(msg: Json): void {
    this.sink.chat({ ...msg, session_id: this.sessionId ?? "" });
  }

  /** Conversation content: marked as replay while an earlier conversation is replayed. */
  private emitContent(msg: Json): void {
    this.emit(this.replay ? { ...msg, isReplay: true } : msg);
  }

  private note(text: string): void {
    this.emit(userText(`<local-command-stdout>${text}</local-command-stdout>`));
  }

  private errorNote(text: string, kind = "unknown"): void {
    this.emit(syntheticError(this.nextId("acp-msg"), kind, text));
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

  private request(method: string, params: Json, purpose: Purpose): number {
    const id = this.rpc.open(purpose);
    this.sink.agent({ jsonrpc: "2.0", id, method, params });
    return id;
  }

  private notify(method: string, params: Json): void {
    this.sink.agent({ jsonrpc: "2.0", method, params });
  }

  private answerAgent(id: unknown, result: Json): void {
    this.sink.agent({ jsonrpc: "2.0", id, result });
  }

  private failAgent(id: unknown, code: number, message: string): void {
    this.sink.agent({ jsonrpc: "2.0", id, error: { code, message } });
  }

  // ---- the page's side

  protected onChat(msg: Json): void {
    if (msg.type === "user") this.onPrompt(msg);
    else if (msg.type === "control_request" && isObj(msg.request))
      this.onControlRequest(str(msg.request_id) ?? "", msg.request);
    else if (msg.type === "control_response" && isObj(msg.response)) this.onAskAnswer(msg.response);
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
        return this.setMode(requestId, str(req.mode) ?? "default");
      case "set_model":
        return this.setModel(requestId, str(req.model));
      case "claude_authenticate":
        return this.authenticate(requestId, str(req.methodId));
      case "claude_oauth_wait_for_completion":
        return this.waitForSignIn(requestId);
      case "get_context_usage":
        if (this.usage)
          return this.answerPage(requestId, {
            percentage: Math.round((this.usage.used / this.usage.size) * 1000) / 10,
            totalTokens: this.usage.used,
            maxTokens: this.usage.size,
          });
        break;
    }
    this.refusePage(requestId, `${this.label} doesn't support ${subtype || "that"}`);
  }

  private answerInit(requestId: string): void {
    this.initAnswered = true;
    this.answerPage(requestId, {
      commands: this.commands,
      models: (this.models?.choices ?? []).map((c) => ({
        value: c.id,
        displayName: c.name,
        ...(c.description !== undefined ? { description: c.description } : {}),
      })),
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
    this.request(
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
    this.errorNote(text);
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
        this.replay = true;
        this.loadingId = id;
        this.request("session/load", { sessionId: id, ...base }, { kind: "session", purpose, method: "load", id });
        return;
      }
      if (this.caps.resume) {
        this.request("session/resume", { sessionId: id, ...base }, { kind: "session", purpose, method: "resume", id });
        return;
      }
      this.reopenId = null;
      this.note(`${this.label} can't reopen earlier conversations, so this is a new one.`);
    }
    this.request("session/new", base, { kind: "session", purpose, method: "new", id: null });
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
      this.flushReplay();
    }
    this.readSettings(result);
    this.applyWanted();
    this.emitInit();
    if (p.purpose === "clear") {
      this.lastPlan = "";
      this.usage = null;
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
      this.replay = false;
      this.replayBuffer = null;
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
      this.note(`Couldn't reopen the earlier ${this.label} conversation (${text.split("\n")[0]}), so this is a new one.`);
      return this.openSession("start");
    }
    this.phase = "idle";
    const sentence = `${this.label} couldn't start a conversation: ${text}`;
    this.answerPendingInit();
    this.errorNote(sentence);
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
    this.errorNote(`${this.label} isn't signed in. ${this.entry.signIn}`, "authentication_failed");
    this.resultErr(`${this.label} isn't signed in.`);
  }

  private emitInit(): void {
    const modeId = this.switching.mode ?? this.modes?.current ?? null;
    const modeChoice = this.modes?.choices.find((c) => c.id === modeId) ?? (modeId ? { id: modeId } : null);
    const permissionMode =
      !this.modes || (this.modes.choices.length === 0 && !this.modes.current)
        ? "default"
        : modeChoice
          ? claudeMode(modeChoice)
          : null;
    const msg: Json = {
      type: "system",
      subtype: "init",
      cwd: this.options.cwd,
      model: this.switching.model ?? this.models?.current ?? null,
    };
    if (permissionMode) msg.permissionMode = permissionMode;
    msg.slash_commands = this.commands.map((c) => c.name);
    msg.commands = this.commands;
    msg.agent = this.entry.id;
    this.emit(msg);
  }

  // ---- modes and models

  private readSettings(v: Json): void {
    const mode = configSetting(v.configOptions, "mode") ?? plainSetting(v.modes, "currentModeId", "availableModes", "id");
    const model =
      configSetting(v.configOptions, "model") ?? plainSetting(v.models, "currentModelId", "availableModels", "modelId");
    if (mode) this.modes = mode;
    if (model) this.models = model;
  }

  private mappedMode(): string | null {
    const id = this.modes?.current;
    if (!id) return null;
    return claudeMode(this.modes?.choices.find((c) => c.id === id) ?? { id });
  }

  private emitMode(): void {
    const mode = this.mappedMode();
    if (mode) this.emit(statusMessage(null, { permissionMode: mode }));
  }

  private applyWanted(): void {
    const mode = this.wantedMode;
    const model = this.wantedModel;
    this.wantedMode = null;
    this.wantedModel = null;
    if (mode) {
      const wanted = mode === "manual" ? "default" : mode;
      const choice = this.modes?.choices.find((c) => claudeMode(c) === wanted);
      if (choice && choice.id !== this.modes?.current) this.switchSetting("mode", choice.id, null);
    }
    if (model && model !== "default" && this.models?.choices.some((c) => c.id === model) && model !== this.models.current)
      this.switchSetting("model", model, null);
  }

  private switchSetting(which: "mode" | "model", value: string, requestId: string | null): void {
    const setting = which === "mode" ? this.modes : this.models;
    this.switching[which] = value;
    const purpose: Purpose = { kind: "setting", which, value, requestId };
    if (setting?.configId) {
      this.request(
        "session/set_config_option",
        { sessionId: this.sessionId, configId: setting.configId, value },
        purpose,
      );
    } else if (which === "mode") {
      this.request("session/set_mode", { sessionId: this.sessionId, modeId: value }, purpose);
    } else {
      this.request("session/set_model", { sessionId: this.sessionId, modelId: value }, purpose);
    }
  }

  private onSetting(p: Extract<Purpose, { kind: "setting" }>, result: Json | undefined, error: unknown): void {
    if (this.switching[p.which] === p.value) delete this.switching[p.which];
    if (result && Array.isArray(result.configOptions)) this.readSettings(result);
    if (result) {
      const setting = p.which === "mode" ? this.modes : this.models;
      if (setting) setting.current = p.value;
      else if (p.which === "mode") this.modes = { current: p.value, choices: [], configId: null };
      if (p.requestId !== null) this.answerPage(p.requestId);
      if (p.which === "mode") this.emitMode();
      return;
    }
    const text = acpErrorText(error);
    if (p.requestId !== null) return this.refusePage(p.requestId, `${this.label}: ${text}`);
    this.note(`${this.label} couldn't switch ${p.which}: ${text}`);
    this.emitMode();
  }

  private setMode(requestId: string, requested: string): void {
    const mode = requested === "manual" ? "default" : requested;
    if (!this.sessionId) {
      this.wantedMode = mode;
      return this.answerPage(requestId);
    }
    const choices = this.modes?.choices ?? [];
    const choice = choices.find((c) => claudeMode(c) === mode);
    if (!choice) {
      if (choices.length === 0 && mode === "default") return this.answerPage(requestId);
      return this.refusePage(requestId, `${this.label} has no ${MODE_LABELS[mode] ?? mode} mode`);
    }
    if (choice.id === this.modes?.current) return this.answerPage(requestId);
    this.switchSetting("mode", choice.id, requestId);
  }

  private setModel(requestId: string, model: string | undefined): void {
    if (!this.sessionId) {
      this.wantedModel = model ?? null;
      return this.answerPage(requestId);
    }
    const choices = this.models?.choices ?? [];
    if (choices.length === 0 || !model) return this.answerPage(requestId);
    if (!choices.some((c) => c.id === model)) return this.refusePage(requestId, `${this.label} has no model “${model}”`);
    if (model === this.models?.current) return this.answerPage(requestId);
    this.switchSetting("model", model, requestId);
  }

  // ---- prompts and turns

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
      this.note(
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
    this.flushReplay();
    this.replay = false;
    const only = blocks.length === 1 && blocks[0].type === "text" ? (blocks[0].text as string).trim() : null;
    const command = only !== null ? CLEAR_COMMAND.exec(only) : null;
    if (command && !this.commands.some((c) => c.name === command[1])) {
      this.turn = { rpcId: null, cancelled: false, clear: true };
      this.emit(statusMessage("requesting"));
      this.openSession("clear");
      return;
    }
    const rpcId = this.request("session/prompt", { sessionId: this.sessionId, prompt: blocks }, { kind: "prompt" });
    this.turn = { rpcId, cancelled: false, clear: false };
    this.emit(statusMessage("requesting"));
  }

  private endTurn(): void {
    this.turn = null;
    this.showDeferred();
    this.closeStream();
    this.cancelAsks();
    this.tools.clear();
    this.deferred = [];
  }

  private cancelAsks(): void {
    for (const [requestId, ask] of this.asks) {
      this.answerAgent(ask.rpcId, { outcome: { outcome: "cancelled" } });
      this.emit({ type: "control_cancel_request", request_id: requestId });
    }
    this.asks.clear();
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
      if (!turn.clear) this.notify("session/cancel", { sessionId: this.sessionId });
      this.cancelAsks();
    } else if (!turn && this.queue.length > 0) {
      this.queue = [];
      this.emit(interruptedEcho());
      this.resultErr("Stopped");
    }
  }

  // ---- the agent's side

  protected onAgent(msg: Json): void {
    const method = str(msg.method);
    const params = isObj(msg.params) ? msg.params : {};
    if (method !== undefined && "id" in msg) {
      if (method === "session/request_permission") return this.onPermission(msg.id, params);
      return this.failAgent(msg.id, METHOD_NOT_FOUND, `Method not found: ${method}`);
    }
    if (method === "session/update") return this.onUpdate(params);
    if (method === "$/cancel_request") return this.onCancelRequest(params.requestId);
    if (method !== undefined || !("id" in msg)) return;
    const purpose = this.rpc.take(msg.id);
    if (!purpose) return;
    const result = "error" in msg ? undefined : isObj(msg.result) ? msg.result : {};
    const error = "error" in msg ? (msg.error ?? {}) : undefined;
    switch (purpose.kind) {
      case "initialize":
        return this.onInitialized(result, error);
      case "session":
        return this.onSession(purpose, result, error);
      case "prompt":
        return this.onPromptAnswer(result, error);
      case "setting":
        return this.onSetting(purpose, result, error);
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
    switch (u.sessionUpdate) {
      case "agent_message_chunk":
        if (this.live()) return this.streamChunk("text", blockText(u.content) ?? "");
        return this.replayChunk("agent", u);
      case "agent_thought_chunk":
        if (this.live()) this.streamChunk("thinking", blockText(u.content) ?? "");
        return;
      case "user_message_chunk":
        if (!this.live()) this.replayChunk("user", u);
        return;
      case "tool_call":
      case "tool_call_update":
        return this.onToolUpdate(u);
      case "plan":
        return this.onPlan(u.entries);
      case "available_commands_update":
        this.commands = (Array.isArray(u.availableCommands) ? u.availableCommands : []).filter(isObj).flatMap((c: Json) => {
          const name = (str(c.name) ?? "").replace(/^\//, "").trim();
          if (name === "") return [];
          const cmd: Json = { name, description: str(c.description) ?? "" };
          const hint = isObj(c.input) ? str(c.input.hint) : undefined;
          if (hint !== undefined) cmd.argumentHint = hint;
          return [cmd];
        });
        if (this.initAnswered) this.emitInit();
        return;
      case "current_mode_update": {
        const id = str(u.currentModeId);
        if (!id) return;
        if (this.modes) this.modes.current = id;
        else this.modes = { current: id, choices: [], configId: null };
        return this.emitMode();
      }
      case "config_option_update": {
        const mode = this.modes?.current;
        const model = this.models?.current;
        this.readSettings(u);
        if (this.modes?.current !== mode) this.emitMode();
        if (this.models?.current !== model && this.initAnswered) this.emitInit();
        return;
      }
      case "usage_update": {
        const used = num(u.used);
        const size = num(u.size);
        if (used !== undefined && size !== undefined && size > 0) this.usage = { used, size };
        return;
      }
      case "notice": {
        const title = (str(u.title) ?? "").trim();
        if (title === "") return;
        const text = nonBlank(u.description) ? `${title} — ${u.description}` : title;
        if (u.severity === "error") this.errorNote(text);
        else this.note(text);
        return;
      }
    }
  }

  // ---- streaming

  private model(): string {
    return this.models?.current ?? this.entry.id;
  }

  private streamChunk(type: "text" | "thinking", text: string): void {
    if (type === "text") this.showDeferred();
    if (!this.stream) {
      const id = this.nextId("acp-msg");
      this.stream = { id, blocks: [], open: false };
      this.emit(streamEvent({ type: "message_start", message: { id, type: "message", role: "assistant", model: this.model(), content: [] } }));
    }
    const s = this.stream;
    const last = s.blocks[s.blocks.length - 1];
    if (!s.open || last.type !== type) {
      if (s.open) this.emit(streamEvent({ type: "content_block_stop", index: s.blocks.length - 1 }));
      s.blocks.push({ type, text: "" });
      s.open = true;
      this.emit(
        streamEvent({
          type: "content_block_start",
          index: s.blocks.length - 1,
          content_block: type === "text" ? { type: "text", text: "" } : { type: "thinking", thinking: "" },
        }),
      );
    }
    const block = s.blocks[s.blocks.length - 1];
    block.text += text;
    this.emit(
      streamEvent({
        type: "content_block_delta",
        index: s.blocks.length - 1,
        delta: type === "text" ? { type: "text_delta", text } : { type: "thinking_delta", thinking: text },
      }),
    );
  }

  private closeStream(): void {
    const s = this.stream;
    if (!s) return;
    this.stream = null;
    if (s.open) this.emit(streamEvent({ type: "content_block_stop", index: s.blocks.length - 1 }));
    this.emit(streamEvent({ type: "message_stop" }));
    const content = s.blocks.map((b) => (b.type === "text" ? { type: "text", text: b.text } : { type: "thinking", thinking: b.text }));
    this.emit({ type: "assistant", message: { id: s.id, type: "message", role: "assistant", model: this.model(), content } });
  }

  // ---- replay of an earlier conversation

  private replayChunk(speaker: "user" | "agent", u: Json): void {
    const messageId = str(u.messageId) ?? null;
    const b = this.replayBuffer;
    if (b && (b.speaker !== speaker || (b.messageId !== null && messageId !== null && b.messageId !== messageId)))
      this.flushReplay();
    this.replayBuffer ??= { speaker, messageId, text: "", pictures: [] };
    const buf = this.replayBuffer;
    buf.messageId ??= messageId;
    const c = u.content;
    if (speaker === "user" && isObj(c) && c.type === "image" && typeof c.data === "string")
      buf.pictures.push({ type: "image", source: { type: "base64", media_type: str(c.mimeType) ?? "image/png", data: c.data } });
    else buf.text += blockText(c) ?? "";
    if (this.loadingId === null) this.flushReplay();
  }

  private flushReplay(): void {
    const b = this.replayBuffer;
    if (!b) return;
    this.replayBuffer = null;
    if (b.speaker === "user") {
      const content = [...b.pictures, ...(b.text !== "" ? [{ type: "text", text: b.text }] : [])];
      if (content.length === 0) return;
      const msg: Json = { type: "user", message: { role: "user", content } };
      if (b.messageId) msg.uuid = b.messageId;
      this.emitContent(msg);
    } else if (b.text !== "") {
      this.emitContent({
        type: "assistant",
        message: { id: b.messageId ?? this.nextId("acp-msg"), role: "assistant", model: this.model(), content: [{ type: "text", text: b.text }] },
      });
    }
  }

  // ---- tools and plans

  private toolRecord(u: Json): AcpToolCall {
    const id = nonBlank(u.toolCallId) ?? this.nextId("acp-tool");
    let call = this.tools.get(id);
    if (!call) {
      call = newToolCall(id);
      this.tools.set(id, call);
    }
    return call;
  }

  private onToolUpdate(u: Json): void {
    const call = this.toolRecord(u);
    if (call.done) return;
    applyToolUpdate(call, u);
    const finished = isFinished(call);
    if (!this.live()) {
      this.flushReplay();
      this.showTool(call);
      if (finished) this.finishTool(call);
      return;
    }
    if (finished || call.status === "in_progress") {
      this.showTool(call);
      if (finished) this.finishTool(call);
    } else if (!call.shown) {
      this.closeStream();
      if (!this.deferred.includes(call.id)) this.deferred.push(call.id);
    }
  }

  /** Shows the deferred tools, all of them or those deferred before `until`. */
  private showDeferred(until?: string): void {
    const at = until === undefined ? -1 : this.deferred.indexOf(until);
    const ids = at < 0 ? this.deferred : this.deferred.slice(0, at);
    this.deferred = at < 0 ? [] : this.deferred.slice(at + 1);
    for (const id of ids) {
      const call = this.tools.get(id);
      if (call) this.emitTool(call);
    }
  }

  /** Shows a tool after every tool deferred before it, so cards keep the agent's order. */
  private showTool(call: AcpToolCall): void {
    if (call.shown) return;
    this.showDeferred(this.deferred.includes(call.id) ? call.id : undefined);
    this.emitTool(call);
  }

  private emitTool(call: AcpToolCall): void {
    if (call.shown) return;
    this.closeStream();
    call.shown = true;
    const { name, input } = mapToolCall(call);
    this.emitContent({
      type: "assistant",
      message: { id: this.nextId("acp-msg"), role: "assistant", model: this.model(), content: [{ type: "tool_use", id: call.id, name, input }] },
    });
  }

  private finishTool(call: AcpToolCall): void {
    call.done = true;
    const structured = call.kind === "edit" ? mapToolCall(call).structured : undefined;
    this.emitContent(toolResultMessage(call.id, toolResultContent(call), call.status === "failed", structured));
  }

  private onPlan(entries: unknown): void {
    const todos = planTodos(entries);
    const key = JSON.stringify(todos);
    if (key === this.lastPlan) return;
    this.lastPlan = key;
    if (this.live()) {
      this.showDeferred();
      this.closeStream();
    } else {
      this.flushReplay();
    }
    const id = this.nextId("acp-plan");
    this.emitContent({
      type: "assistant",
      message: { id, role: "assistant", model: this.model(), content: [{ type: "tool_use", id, name: "TodoWrite", input: { todos } }] },
    });
    this.emitContent(toolResultMessage(id, "Plan updated", false));
  }

  // ---- permissions

  private onPermission(rpcId: unknown, params: Json): void {
    if (this.turn?.cancelled) return this.answerAgent(rpcId, { outcome: { outcome: "cancelled" } });
    const u = isObj(params.toolCall) ? params.toolCall : {};
    const call = this.toolRecord(u);
    applyToolUpdate(call, u);
    this.showTool(call);
    const options = (Array.isArray(params.options) ? params.options : []).filter(
      (o: unknown) => isObj(o) && nonBlank(o.optionId) !== undefined,
    );
    const { name, input } = mapToolCall(call);
    const request: Json = { subtype: "can_use_tool", tool_name: name, input, tool_use_id: call.id };
    if (!["Bash", "Edit", "Write"].includes(name) && call.title !== "") {
      request.display_name = name;
      request.description = call.title;
    }
    request.agent_options = options;
    if (options.some((o: Json) => o.kind === "allow_always")) {
      request.permission_suggestions =
        name === "Edit" || name === "Write"
          ? [{ type: "setMode", mode: "acceptEdits", destination: "session" }]
          : [{ type: "addRules", rules: [{ toolName: name }], behavior: "allow", destination: "session" }];
    } else {
      request.suppress_always_allow_rule = true;
    }
    const requestId = `acp-perm-${String(rpcId)}`;
    this.asks.set(requestId, { rpcId, options });
    this.emit({ type: "control_request", request_id: requestId, request });
  }

  private onAskAnswer(response: Json): void {
    const requestId = str(response.request_id) ?? "";
    const ask = this.asks.get(requestId);
    if (!ask) return;
    this.asks.delete(requestId);
    const { answer } = readAskAnswer(response);
    const order: Record<string, string[]> = {
      allowAlways: ["allow_always", "allow_once"],
      allow: ["allow_once", "allow_always"],
      deny: ["reject_once", "reject_always"],
      denyInterrupt: [],
    };
    const option = order[answer].map((k) => ask.options.find((o) => o.kind === k)).find((o) => o !== undefined);
    this.answerAgent(
      ask.rpcId,
      option ? { outcome: { outcome: "selected", optionId: option.optionId } } : { outcome: { outcome: "cancelled" } },
    );
  }

  private onCancelRequest(rpcId: unknown): void {
    let found = false;
    for (const [requestId, ask] of [...this.asks]) {
      if (ask.rpcId !== rpcId) continue;
      found = true;
      this.asks.delete(requestId);
      this.emit({ type: "control_cancel_request", request_id: requestId });
    }
    if (found) this.failAgent(rpcId, REQUEST_CANCELLED, "Request cancelled");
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
    this.request("authenticate", { methodId: method.id }, { kind: "authenticate" });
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
