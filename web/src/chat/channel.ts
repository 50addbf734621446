// The other half of the stream-JSON protocol: what the page sends to an agent (user messages,
// control requests, answers to its permission requests) and how each inbound line is routed
// before it reaches the chat model.
import { errorText } from "../ipc/errors";
import { useWorkspaceState } from "../state/workspaceState";
import { currentLimitHit, limitsStore, recordLimitHit, setContextTokens, setRunningChatAsk } from "../usage/limitsStore";
import { recordTurnSpend } from "../usage/spend";
import { chatCommands } from "./chatCommands";
import { limitMessage, mergeHits, type ExtraUsageRecord } from "./limits";
import {
  DEFAULT_TIMEOUT_MS,
  INITIALIZE_ADAPTER_TIMEOUT_MS,
  INITIALIZE_TIMEOUT_MS,
  USAGE_TIMEOUT_MS,
  answer,
  answerError,
  isChatGone,
  request,
  sendLine,
  settleResponse,
} from "./control";
import { answerMcpMessage, inAppToolNames } from "./mcp/server";
import { isEffortLevel, type ChatModel, type InboundMessage, type LimitHit, type ModelEntry, type PendingAsk, type SlashCommand } from "./model";
import { isRecord, userMessageLine, type Picture } from "./protocol";
import { resultErrorText } from "./reducer";
import { chatOf, useChatStore } from "./store";
import {
  applyToChat,
  cancelChatConfirmations,
  chatAdapter,
  chatHooks,
  currentToken,
  emitTurnEnd,
  exitChatToTerminal,
  hasOwnCaldrowServer,
  isChatRunning,
  isTokenInitialized,
  markTokenInitialized,
  onTurnEnd,
  queueDelta,
  sessionOf,
  setAfterStart,
  setInAppToolNames,
  setInboundRouter,
  startChat,
  type TurnEnd,
} from "./transport";

// ---- Requests.

/** Fails at once when the chat's agent does not run. */
export function requestIfRunning(id: string, body: { subtype: string; [k: string]: unknown }, timeoutMs = DEFAULT_TIMEOUT_MS) {
  if (!isChatRunning(id)) return Promise.reject(new Error("Claude isn't running"));
  return request(id, body, timeoutMs);
}

// ---- Routing of inbound lines.

const IN_APP_PREFIX = "mcp__caldrow__";

function autoAllowed(id: string, req: Record<string, unknown>): boolean {
  const tool = typeof req.tool_name === "string" ? req.tool_name : "";
  if (!tool.startsWith(IN_APP_PREFIX) || !inAppToolNames().includes(tool)) return false;
  if (!isTokenInitialized(currentToken(id))) return false;
  const server = req.mcp_server;
  if (isRecord(server)) return server.name === "caldrow" && server.source === "sdk";
  return !hasOwnCaldrowServer(id);
}

/** Waiting marks and notices for asks; the notices module installs it. */
type AskNotice = (id: string, ask: PendingAsk) => void;
let askNotice: AskNotice = () => undefined;
export function setAskNotice(f: AskNotice): void {
  askNotice = f;
}

/** Per chat, how many start-up messages have brought its commands. */
const commandsAnnounced = new Map<string, number>();

export function routeLine(id: string, msg: InboundMessage): void {
  if (!sessionOf(id)) return;
  if (msg.type === "system" && msg.subtype === "init" && Array.isArray(msg.commands)) {
    commandsAnnounced.set(id, (commandsAnnounced.get(id) ?? 0) + 1);
    setMeta(id, { commands: readCommands(msg.commands) });
  }
  if (msg.type === "stream_event" && isRecord(msg.event) && msg.event.type === "content_block_delta") {
    queueDelta(id, msg);
    return;
  }
  if (msg.type === "control_response") {
    settleResponse(msg);
    return;
  }
  if (msg.type === "control_request") {
    const req = isRecord(msg.request) ? msg.request : {};
    const requestId = typeof msg.request_id === "string" ? msg.request_id : "";
    if (req.subtype === "mcp_message" && req.server_name === "caldrow") {
      void answerMcpMessage(id, requestId, req)
        .then((reply) => answer(id, requestId, { mcp_response: reply }))
        .catch(() => undefined);
      return;
    }
    if (req.subtype === "can_use_tool" && autoAllowed(id, req)) {
      void answer(id, requestId, { behavior: "allow", updatedInput: isRecord(req.input) ? req.input : {} }).catch(() => undefined);
      return;
    }
    if (req.subtype !== "can_use_tool") {
      void answerError(id, requestId, `Caldrow doesn't handle ${String(req.subtype)}`).catch(() => undefined);
      return;
    }
    const after = applyToChat(id, msg);
    const ask = after.asks.find((a) => a.requestId === requestId);
    if (ask) askNotice(id, ask);
    return;
  }
  if (msg.type === "rate_limit_event") onRateLimit(id, msg);
  const before = chatOf(id);
  applyToChat(id, msg);
  if (msg.type === "result") void onTurnEnded(id, msg, before);
}

/** The workspace's limit windows learn from a Claude chat on the workspace's own login. */
let rateLimitSink: (workspaceId: string, info: Record<string, unknown>) => void = () => undefined;
export function setRateLimitSink(f: typeof rateLimitSink): void {
  rateLimitSink = f;
}

function onRateLimit(id: string, msg: InboundMessage): void {
  const session = sessionOf(id);
  if (!session || chatAdapter(id) || session.chatAccount || !isRecord(msg.rate_limit_info)) return;
  rateLimitSink(session.workspaceId, msg.rate_limit_info);
}

function setMeta(id: string, fields: Partial<{ commands: SlashCommand[]; models: ModelEntry[] }>): void {
  useChatStore.setState((s) => {
    const old = s.meta[id] ?? { commands: [], models: [] };
    return { meta: { ...s.meta, [id]: { ...old, ...fields } } };
  });
}

function readCommands(list: unknown[]): SlashCommand[] {
  const out: SlashCommand[] = [];
  for (const c of list) {
    if (typeof c === "string") out.push({ name: c });
    else if (isRecord(c) && typeof c.name === "string") {
      const cmd: SlashCommand = { name: c.name };
      if (typeof c.description === "string") cmd.description = c.description;
      if (typeof c.argumentHint === "string") cmd.argumentHint = c.argumentHint;
      out.push(cmd);
    }
  }
  return out;
}

function readModels(list: unknown): ModelEntry[] {
  if (!Array.isArray(list)) return [];
  return list.filter((m): m is ModelEntry => isRecord(m) && typeof m.value === "string" && typeof m.displayName === "string");
}

// ---- After the agent started.

/** The e-mail of the workspace's own Claude login, as its chats announced it. */
const accountEmails = new Map<string, string>();
export const workspaceAccountEmail = (workspaceId: string | null | undefined) => (workspaceId ? (accountEmails.get(workspaceId) ?? null) : null);

async function initializeChat(id: string, token: string, opts: { adapter: boolean; resumed: boolean }): Promise<void> {
  // A chat this page adopted from the page before it (a crash) may have been out of sight there.
  tellOnScreen(id, viewsOnScreen.has(id));
  try {
    const announced = commandsAnnounced.get(id) ?? 0;
    const res = await request(id, { subtype: "initialize", sdkMcpServers: ["caldrow"] }, opts.adapter ? INITIALIZE_ADAPTER_TIMEOUT_MS : INITIALIZE_TIMEOUT_MS);
    if (currentToken(id) !== token) return;
    markTokenInitialized(token);
    // An adapter may learn its agent's commands after answering, and say so before this runs.
    const fresher = (commandsAnnounced.get(id) ?? 0) !== announced;
    setMeta(id, {
      ...(fresher ? {} : { commands: Array.isArray(res.commands) ? readCommands(res.commands) : [] }),
      models: readModels(res.models),
    });
    if (isRecord(res.account)) {
      const a = res.account;
      const session = sessionOf(id);
      if (session && !opts.adapter && !session.chatAccount && typeof a.email === "string" && a.email) {
        accountEmails.set(session.workspaceId, a.email);
      }
      const loggedOut = !a.email && (a.apiKeySource == null || a.apiKeySource === "none") && (a.apiProvider == null || a.apiProvider === "firstParty") && a.tokenSource === "none";
      applyToChat(id, { type: "local/account", loggedIn: !loggedOut });
    }
  } catch {
    // The chat still counts as started.
  }
  if (currentToken(id) !== token) return;
  const session = sessionOf(id);
  if (!opts.adapter && typeof session?.chatFast === "boolean") {
    void requestIfRunning(id, { subtype: "apply_flag_settings", settings: { fastMode: session.chatFast } }).catch(() => undefined);
  }
  applyToChat(id, { type: "local/started" });
  if (opts.resumed && !opts.adapter) void readContextUsage(id);
  if (!opts.adapter) void readAppliedEffort(id);
}

async function readContextUsage(id: string): Promise<void> {
  try {
    const r = await requestIfRunning(id, { subtype: "get_context_usage", detail: "summary" });
    const pct = typeof r.percentage === "number" ? r.percentage : null;
    const total = typeof r.totalTokens === "number" ? r.totalTokens : 0;
    const max = typeof r.maxTokens === "number" ? r.maxTokens : null;
    applyToChat(id, total > 0 ? { type: "local/context", pct, tokens: total } : { type: "local/context", pct });
    if (total > 0) setContextTokens(id, total, max);
  } catch {
    // Silent: the figure stays as it was.
  }
}

async function readAppliedEffort(id: string): Promise<void> {
  try {
    const r = await requestIfRunning(id, { subtype: "get_settings" });
    const applied = isRecord(r.applied) ? r.applied : null;
    if (applied && "effort" in applied) applyToChat(id, { type: "local/effort", effort: isEffortLevel(applied.effort) ? applied.effort : null });
  } catch {
    // Silent.
  }
}

// ---- A chat out of sight.

// A turn may change the chat's context figure and its applied effort, and only the chat's own view
// shows them. A chat out of sight reads them as it comes into sight rather than after each of its
// turns, so that a turn nobody watches costs the agent no round trips for them; and the back end
// lets the lines of its turns' progress wait for the page's next delivery (its results and
// requests still go at once).
const viewsOnScreen = new Map<string, number>();
const figuresOwed = new Set<string>();

function tellOnScreen(id: string, shown: boolean): void {
  if (isChatRunning(id)) void chatCommands.onScreen(id, shown).catch(() => undefined);
}

function readTurnFigures(id: string): void {
  void readContextUsage(id);
  if (!chatAdapter(id)) void readAppliedEffort(id);
}

function turnFiguresChanged(id: string): void {
  if (viewsOnScreen.has(id)) readTurnFigures(id);
  else figuresOwed.add(id);
}

/** A view of the chat came into sight or left it. */
export function setChatViewOnScreen(id: string, shown: boolean): void {
  const views = (viewsOnScreen.get(id) ?? 0) + (shown ? 1 : -1);
  if (views > 0) viewsOnScreen.set(id, views);
  else viewsOnScreen.delete(id);
  if (views === (shown ? 1 : 0)) tellOnScreen(id, shown);
  if (shown && figuresOwed.delete(id) && isChatRunning(id)) readTurnFigures(id);
}

// ---- Sending a user message.

const pendingUuids = new Map<string, Set<string>>();

function newUuid(): string {
  return crypto.randomUUID();
}

/**
 * Sends a message as if the user had typed it in the chat: through the send hook, which may ask
 * first (a big cold chat) and answer that it was not taken, else straight.
 */
export function sendAsUser(id: string, text: string, pictures: readonly Picture[] = []): Promise<boolean> {
  const hooks = chatHooks();
  return hooks ? hooks.send(id, text, [...pictures]) : sendMessage(id, text, pictures);
}

/** Sends what the user typed; answers whether a message went to the agent. */
export async function sendMessage(id: string, raw: string, pictures: readonly Picture[] = []): Promise<boolean> {
  const text = raw.trim();
  if (!text && pictures.length === 0) return false;
  if (pictures.length === 0 && (text === "/exit" || text === "/quit")) {
    await exitChatToTerminal(id, false);
    return false;
  }
  if (pictures.length === 0 && text === "/login") {
    void signInHook(id);
    return false;
  }
  const uuid = newUuid();
  applyToChat(id, {
    type: "local/send",
    text,
    images: pictures.length,
    previews: pictures.map((p) => p.thumbnail ?? `data:${p.mediaType};base64,${p.data}`),
    uuid,
  });
  const mine = pendingUuids.get(id) ?? new Set<string>();
  mine.add(uuid);
  pendingUuids.set(id, mine);
  try {
    await startChat(id);
    if (!mine.has(uuid) || !sessionOf(id)) return false;
    if (!isChatRunning(id)) {
      applyToChat(id, { type: "local/unsent", uuids: [uuid] });
      return false;
    }
    try {
      await sendLine(id, userMessageLine(text, pictures, uuid));
      return true;
    } catch (e) {
      applyToChat(id, { type: "local/notice", tone: "error", text: `Couldn't send: ${errorText(e)}` });
      return false;
    }
  } finally {
    mine.delete(uuid);
  }
}

let signInHook: (id: string) => Promise<void> = async () => undefined;
export function setSignInHook(f: (id: string) => Promise<void>): void {
  signInHook = f;
}

/** Sends an unsent message again, with the pictures its previews still hold. */
export async function retryMessage(id: string, itemId: string): Promise<boolean> {
  const item = chatOf(id).items.find((it) => it.id === itemId);
  if (!item || item.kind !== "user") return false;
  const pictures: Picture[] = [];
  for (const url of item.previews ?? []) {
    const m = /^data:([^;]+);base64,(.*)$/.exec(url);
    if (m) pictures.push({ mediaType: m[1], data: m[2] });
  }
  applyToChat(id, { type: "local/drop", id: itemId });
  if (pictures.length < item.images) {
    applyToChat(id, { type: "local/notice", tone: "info", text: "Its pictures couldn't be attached again — add them anew." });
  }
  return sendMessage(id, item.text, pictures);
}

// ---- Stopping a turn and answering asks.

export async function interruptTurn(id: string): Promise<void> {
  const waiting = [...(pendingUuids.get(id) ?? [])];
  if (waiting.length) {
    pendingUuids.get(id)?.clear();
    applyToChat(id, { type: "local/unsent", uuids: waiting, notice: "Stopped before sending.", phase: isChatRunning(id) ? "ready" : "starting" });
    return;
  }
  if (!isChatRunning(id)) return;
  const asks = chatOf(id).asks;
  applyToChat(id, { type: "local/interrupting" });
  cancelChatConfirmations(id);
  for (const ask of asks) {
    void answer(id, ask.requestId, { behavior: "deny", message: "Stopped by the user.", interrupt: true }).catch(() => undefined);
  }
  void request(id, { subtype: "interrupt" }).catch(() => undefined);
}

export type AskAnswer =
  | { kind: "allow"; always?: unknown }
  | { kind: "deny" }
  | { kind: "reply"; text: string }
  | { kind: "questions"; answers: Record<string, string> }
  | { kind: "skip" }
  | { kind: "plan"; choice: "approve" | "approve-edits" | "keep-planning" };

/** The answer object a permission request gets for the user's choice. */
export function askResponse(ask: PendingAsk, a: AskAnswer): Record<string, unknown> {
  const input = isRecord(ask.input) ? ask.input : {};
  switch (a.kind) {
    case "allow":
      return a.always ? { behavior: "allow", updatedInput: input, updatedPermissions: [a.always] } : { behavior: "allow", updatedInput: input };
    case "deny":
      return { behavior: "deny", message: "The user declined this." };
    case "reply":
      return { behavior: "deny", message: a.text };
    case "questions":
      return { behavior: "allow", updatedInput: { ...input, answers: a.answers } };
    case "skip":
      return { behavior: "deny", message: "The user skipped the question." };
    case "plan":
      if (a.choice === "keep-planning") return { behavior: "deny", message: "The user wants to keep planning." };
      return a.choice === "approve-edits"
        ? { behavior: "allow", updatedInput: input, updatedPermissions: [{ type: "setMode", mode: "acceptEdits", destination: "session" }] }
        : { behavior: "allow", updatedInput: input };
  }
}

export async function answerAsk(id: string, requestId: string, a: AskAnswer): Promise<void> {
  const ask = chatOf(id).asks.find((x) => x.requestId === requestId);
  if (!ask) return;
  applyToChat(id, { type: "local/answered", requestId });
  if (a.kind === "reply") applyToChat(id, { type: "local/reply", text: a.text });
  try {
    await answer(id, requestId, askResponse(ask, a));
  } catch (e) {
    applyToChat(id, { type: "local/notice", tone: "error", text: `Couldn't answer: ${errorText(e)}` });
  }
}

/** The label of the "always" button, or null when the request offers none. */
export function alwaysSuggestion(ask: PendingAsk): { label: string; suggestion: unknown } | null {
  if (ask.suppress_always_allow_rule === true || !Array.isArray(ask.permission_suggestions)) return null;
  for (const s of ask.permission_suggestions) {
    if (!isRecord(s)) continue;
    if (s.type === "setMode" && s.mode === "acceptEdits") return { label: "Allow all edits", suggestion: s };
    if (s.type === "addRules" && Array.isArray(s.rules)) {
      const names = s.rules.filter(isRecord).map((r) => (typeof r.ruleContent === "string" && r.ruleContent ? r.ruleContent : String(r.toolName ?? "")));
      if (names.length) return { label: `Always allow ${names.join(", ")}`, suggestion: s };
    }
  }
  return null;
}

// ---- Turn ends.

const usageProbeTimes = new Map<string, number>();

async function onTurnEnded(id: string, msg: InboundMessage, before: ChatModel): Promise<void> {
  const after = chatOf(id);
  const stopped = before.interrupting;
  turnFiguresChanged(id);
  const session = sessionOf(id);
  if (session && !chatAdapter(id) && !session.chatAccount) {
    const last = usageProbeTimes.get(session.workspaceId) ?? 0;
    if (Date.now() - last >= 60_000) {
      usageProbeTimes.set(session.workspaceId, Date.now());
      void requestIfRunning(id, { subtype: "get_usage", skip_behaviors: true }, USAGE_TIMEOUT_MS).then((r) => usageSink(session.workspaceId, r), () => undefined);
    }
  }
  const from = Math.min(before.turn?.from ?? before.items.length, after.items.length);
  const since = after.items.slice(from);
  const limitItem = [...since].reverse().find((it) => it.kind === "notice" && it.limit);
  let limit = limitItem && limitItem.kind === "notice" ? limitItem.limit : undefined;
  const producedNothing = since.every((it) => it.kind === "user" || (it.kind === "text" && !it.text.trim()));
  const workspaceHit = session ? workspaceLimitHit(session.workspaceId) : null;
  if (!limit && !stopped && producedNothing && workspaceHit) {
    applyToChat(id, { type: "local/limit", text: "", limit: workspaceHit });
    limit = workspaceHit;
  }
  if (limit && !limit.replayed && session) recordWorkspaceHit(session.workspaceId, limit);
  const ok = !stopped && msg.subtype === "success" && msg.is_error !== true && !limit;
  const end: TurnEnd = { id, ok, stopped };
  const spend = recordTurnSpend(id, msg);
  if (spend) end.spend = spend;
  if (!ok && !stopped) {
    end.error = limit ? limitMessage(completeHit(limit, workspaceHit), Date.now(), extraUsageOf(session?.workspaceId)) : resultErrorText(msg);
    if (limit) end.limit = limit;
  }
  emitTurnEnd(end);
}

/** The limit window the workspace has reached now, as the usage store knows it. */
export function workspaceLimitHit(workspaceId: string, now = Date.now()): LimitHit | null {
  const st = limitsStore.getState();
  const current = currentLimitHit(st.byWorkspace[workspaceId], st.hits[workspaceId], now);
  if (!current) return null;
  const hit: LimitHit = { window: current.window, resetsAt: current.resetsAt };
  if (current.model) hit.model = current.model;
  const o = current.overage;
  if (o) hit.overage = { status: typeof o.status === "string" ? o.status : null, reason: typeof o.reason === "string" ? o.reason : null, using: o.using };
  return hit;
}

/** A live hit lacking its window or reset time takes them from the workspace's reached window when that agrees. */
export function completeHit(hit: LimitHit, workspaceHit: LimitHit | null): LimitHit {
  if (hit.replayed || !workspaceHit || (hit.window && hit.resetsAt != null)) return hit;
  if (hit.window && workspaceHit.window && hit.window !== workspaceHit.window) return hit;
  return mergeHits(hit, workspaceHit) ?? hit;
}

function extraUsageOf(workspaceId: string | undefined): ExtraUsageRecord | null {
  return (workspaceId && limitsStore.getState().byWorkspace[workspaceId]?.extra_usage) || null;
}

function recordWorkspaceHit(workspaceId: string, hit: LimitHit): void {
  const at = Date.now();
  const o = hit.overage;
  recordLimitHit(workspaceId, { window: hit.window as never, resetsAt: hit.resetsAt, at, ...(hit.model ? { model: hit.model } : {}), ...(o ? { overage: o } : {}) }, at);
}

let usageSink: (workspaceId: string, answer: unknown) => void = () => undefined;
export function setUsageSink(f: typeof usageSink): void {
  usageSink = f;
}

/** Sends "/compact" and answers the end of that turn. */
export async function compactAndWait(id: string, idle: boolean): Promise<TurnEnd> {
  let settle: (t: TurnEnd) => void = () => undefined;
  const ended = new Promise<TurnEnd>((resolve) => (settle = resolve));
  const unsubscribe = onTurnEnd((t) => {
    if (t.id === id) settle(t);
  });
  try {
    if (idle) applyToChat(id, { type: "local/summarizing", idle: true });
    const sent = await sendMessage(id, "/compact");
    if (!sent || !isChatRunning(id)) {
      applyToChat(id, { type: "local/summarizing", idle: false });
      return { id, ok: false, stopped: false, error: "Claude isn't running." };
    }
    return await ended;
  } finally {
    unsubscribe();
  }
}

// ---- Usage through a running chat of the workspace.

function usageChatOf(workspaceId: string): string | null {
  const st = useWorkspaceState.getState();
  const candidates = st.sessions.filter((s) => s.workspaceId === workspaceId && isChatRunning(s.id) && !chatAdapter(s.id) && !s.chatAccount);
  if (!candidates.length) return null;
  return candidates.find((s) => s.id === st.focusedSessionId)?.id ?? candidates[0].id;
}

export const hasUsageChat = (workspaceId: string) => usageChatOf(workspaceId) !== null;

export async function readUsageThroughChat(workspaceId: string) {
  const id = usageChatOf(workspaceId);
  if (!id) return { kind: "no-chat" as const };
  try {
    return { kind: "answer" as const, answer: await request(id, { subtype: "get_usage", skip_behaviors: true }, USAGE_TIMEOUT_MS) };
  } catch (e) {
    return isChatGone(e) ? { kind: "no-chat" as const } : { kind: "failed" as const, error: errorText(e) };
  }
}

// ---- Installation.

let installed = false;

/** Wires the channel into the transport and the usage views; called once at page start. */
export function installChatChannel(): void {
  if (installed) return;
  installed = true;
  setInboundRouter(routeLine);
  setAfterStart(initializeChat);
  setInAppToolNames(inAppToolNames);
  setRunningChatAsk(readUsageThroughChat);
}
