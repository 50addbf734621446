// The page's side of an agent chat's life: starting the agent through the back end, pairing its
// events with the right start, batching its text deltas, and stopping and restarting it. What is
// sent to the agent and how inbound lines are routed lives in channel.ts.
import { listen } from "../ipc/bridge";
import { commands } from "../ipc/commands";
import { errorText } from "../ipc/errors";
import { emitPageEvent } from "../lib/events";
import { ask as askUser } from "../common/confirm";
import { tildify } from "../lib/paths";
import { shellQuote } from "../lib/shellText";
import { useTerminalActivity, useAttention } from "../terminal/watchers";
import { clearContextTokens } from "../usage/limitsStore";
import { forgetAgentRun } from "../usage/spend";
import { refreshSessionSummaries } from "../state/gitSummary";
import { onSessionForget } from "../state/sessionHooks";
import { useWorkspaceState, type SessionEntry } from "../state/workspaceState";
import type { AdapterMaker, AdapterOptions, AdapterOutput, AgentAdapter } from "./adapter";
import { readJournal, replayJournal, type AdapterJournal, type AdapterReplay } from "./adapterAdoption";
import { chatCommands } from "./chatCommands";
import { failChatRequests, setLineSender } from "./control";
import { lineAcknowledger } from "./flow";
import { bypassReason } from "./bypass";
import { INITIAL_CHAT, isEffortLevel, type ChatMessage, type ChatModel, type InboundMessage, type LimitHit } from "./model";
import { isRecord, parseRecord, type OutboundLine } from "./protocol";
import { merge, reduce, replay } from "./reducer";
import { bridgeOf } from "./registry";
import { agentEntry, installCommand, installName } from "../state/chatAgents";
import { typeInstallCommand } from "../terminal/installCommand";
import { useDrawer } from "../state/drawer";
import { toast } from "../common/toasts";
import { collectSoon } from "../lib/collector";
import { chatOf, hasChatRecord, useChatStore } from "./store";
import { runTrustGate, type GateAnswer } from "./trust";
import { adoptionFilter, transcribed } from "./adoption";
import { pageRestartReason } from "../state/pageRestart";

// ---- Page-wide transport state.

const running = new Set<string>();
const pendingStarts = new Map<string, Promise<void>>();
const tokens = new Map<string, string>();
/** A chat's adapter, how many of the agent's lines it read, and its writes to the agent, one after
 *  the other: the back end counts them, and a page that adopts the chat writes only those after. */
interface AdapterRun {
  adapter: AgentAdapter;
  read: number;
  writes: Promise<void>;
}
const adapters = new Map<string, AdapterRun>();
/** Adapters' chats being adopted: their agent's lines wait until the journal has been replayed. */
const adoptingAdapters = new Map<string, ChatEventPayload[]>();
const initializedTokens = new Set<string>();
const historyLoaded = new Set<string>();
const ownServer = new Set<string>();
const deltaBatch = new Map<string, InboundMessage[]>();
const replayBuffers = new Map<string, { lines: string[]; timer: ReturnType<typeof setTimeout> | null }>();
const muted = new Set<string>();
const gateCancellers = new Map<string, () => void>();
/** Chats adopted as they ran after the page's web process died: which of their lines to take. */
const adoptions = new Map<string, (msg: Record<string, unknown>) => boolean>();
/** Start tokens whose agent process was started and hasn't reported its exit yet. */
const alive = new Set<string>();
/** Who waits for the exit of a stopped agent, by start token. */
const exitWaiters = new Map<string, () => void>();
/** The back end's grace after TERM (2.5 s) before KILL, and room for the exit to be reported. */
export const CHAT_EXIT_LIMIT_MS = 5_000;

let startCounter = 0;

/** "t" + the time in base 36 + a per-page counter: never reused within a page load. */
export function newStartToken(now = Date.now()): string {
  startCounter += 1;
  return `t${now.toString(36)}${startCounter}`;
}

export const isChatRunning = (id: string) => running.has(id);
export const currentToken = (id: string) => tokens.get(id) ?? null;
export const chatAdapter = (id: string) => adapters.get(id)?.adapter ?? null;
export const isTokenInitialized = (token: string | null) => !!token && initializedTokens.has(token);
export const markTokenInitialized = (token: string) => void initializedTokens.add(token);
export const hasOwnCaldrowServer = (id: string) => ownServer.has(id);
export const isMuted = (id: string) => muted.has(id);

export function setMuted(id: string, on: boolean): void {
  if (on) muted.add(id);
  else muted.delete(id);
}

export function sessionOf(id: string): SessionEntry | undefined {
  return useWorkspaceState.getState().sessions.find((s) => s.id === id);
}

function patchSession(id: string, fields: Partial<SessionEntry>): void {
  if (sessionOf(id)) useWorkspaceState.getState().patchSession(id, fields);
}

// ---- Hooks of other parts of the page (installed once, replaced by later calls).

export interface ChatHooks {
  send(sessionId: string, text: string, pictures: unknown[]): Promise<boolean>;
  resumed(sessionId: string): void;
}

let hooks: ChatHooks | null = null;
export function setChatHooks(h: ChatHooks | null): void {
  hooks = h;
}
export const chatHooks = () => hooks;

/** The routing of inbound lines (channel.ts installs it). */
type Router = (id: string, msg: InboundMessage) => void;
let router: Router = (id, msg) => applyToChat(id, msg);
export function setInboundRouter(r: Router): void {
  router = r;
}

/** What runs once an agent process was started (channel.ts installs the initialize request). */
type AfterStart = (id: string, token: string, opts: { adapter: boolean; resumed: boolean }) => Promise<void>;
let afterStart: AfterStart = async () => undefined;
export function setAfterStart(f: AfterStart): void {
  afterStart = f;
}

export function insertIntoComposer(sessionId: string, text: string): void {
  emitPageEvent("chat-insert", { sessionId, text });
}

// ---- Records and their side effects.

function ctx(history = false) {
  return { now: Date.now(), history };
}

/** Stores a chat's new record and tells the rest of the page what changed. */
function setRecord(id: string, next: ChatModel): void {
  const prev = chatOf(id);
  if (next === prev && hasChatRecord(id)) return;
  useChatStore.setState((s) => ({ chats: { ...s.chats, [id]: next } }));
  if ((prev.phase === "working") !== (next.phase === "working")) {
    useTerminalActivity.getState().setChatWorking(id, next.phase === "working");
    if (next.phase === "working") useAttention.getState().clearFailed(id);
  }
  const session = sessionOf(id);
  if (!session) return;
  if (next.sessionId && next.sessionId !== prev.sessionId && next.sessionId !== session.claudeSessionId) {
    patchSession(id, { claudeSessionId: next.sessionId });
  }
  if (prev.asks.length > 0 && next.asks.length === 0 && !openConfirmations(id)) useAttention.getState().clearWaiting(id);
  if (next.cwd && next.cwd !== prev.cwd && !session.chatCwd) patchSession(id, { chatCwd: next.cwd });
}

/** Side effect of a `system`/"status" message: the agent's new mode is remembered for the session. */
function saveModeAfterStatus(id: string, msg: InboundMessage, before: ChatModel, after: ChatModel): void {
  if (msg.type !== "system" || msg.subtype !== "status") return;
  if (after.permissionMode && after.permissionMode !== before.permissionMode && sessionOf(id)?.chatMode !== after.permissionMode) {
    patchSession(id, { chatMode: after.permissionMode });
  }
}

// Tools that write files or run commands: once one of them is through, the chat's folder may
// hold other changes than the counts on screen say.
const FOLDER_CHANGERS = new Set(["Write", "Edit", "MultiEdit", "NotebookEdit", "Bash"]);

/** Side effect of a tool's result: the change counts of the chat's folders are read again. */
function refreshFoldersAfterTools(id: string, before: ChatModel, after: ChatModel): void {
  if (after.tools === before.tools) return;
  for (const [toolId, tool] of Object.entries(after.tools)) {
    if (tool.status !== "running" && before.tools[toolId]?.status !== tool.status && FOLDER_CHANGERS.has(tool.name)) {
      refreshSessionSummaries(id);
      return;
    }
  }
}

/** Runs the reducer on one message and stores the result; the chat's batched deltas go first. */
export function applyToChat(id: string, msg: ChatMessage, history = false): ChatModel {
  flushChat(id);
  const before = chatOf(id);
  const after = reduce(before, msg, ctx(history));
  setRecord(id, after);
  saveModeAfterStatus(id, msg as InboundMessage, before, after);
  if (!history) refreshFoldersAfterTools(id, before, after);
  return after;
}

export function resetChat(id: string): void {
  deltaBatch.delete(id);
  dropReplay(id);
  historyLoaded.delete(id);
  setRecord(id, INITIAL_CHAT);
}

// ---- Delta batching: text deltas wait for the next frame (or 120 ms, whichever comes first).

let flushScheduled = false;
let frameHandle: number | null = null;
let timerHandle: ReturnType<typeof setTimeout> | null = null;

export const DELTA_FLUSH_MS = 120;

export function queueDelta(id: string, msg: InboundMessage): void {
  const list = deltaBatch.get(id);
  if (list) list.push(msg);
  else deltaBatch.set(id, [msg]);
  if (flushScheduled) return;
  flushScheduled = true;
  if (typeof requestAnimationFrame === "function") frameHandle = requestAnimationFrame(flushAllDeltas);
  timerHandle = setTimeout(flushAllDeltas, DELTA_FLUSH_MS);
}

export function flushAllDeltas(): void {
  flushScheduled = false;
  if (frameHandle != null && typeof cancelAnimationFrame === "function") cancelAnimationFrame(frameHandle);
  if (timerHandle != null) clearTimeout(timerHandle);
  frameHandle = null;
  timerHandle = null;
  for (const id of [...deltaBatch.keys()]) flushChat(id);
}

function flushChat(id: string): void {
  const list = deltaBatch.get(id);
  if (!list) return;
  deltaBatch.delete(id);
  let m = chatOf(id);
  const c = ctx();
  for (const msg of joinTextDeltas(list)) m = reduce(m, msg, c);
  setRecord(id, m);
}

function textDeltaOf(msg: InboundMessage): { index: unknown; text: string } | null {
  if (msg.type !== "stream_event" || !isRecord(msg.event) || msg.event.type !== "content_block_delta") return null;
  const delta = msg.event.delta;
  return isRecord(delta) && delta.type === "text_delta" && typeof delta.text === "string" ? { index: msg.event.index, text: delta.text } : null;
}

/**
 * A frame's messages with each run of text deltas into the same block joined into one, so a reply's
 * text grows once a frame rather than once a delta.
 */
export function joinTextDeltas(list: readonly InboundMessage[]): InboundMessage[] {
  const out: InboundMessage[] = [];
  let run: { msg: InboundMessage; index: unknown; parts: string[] } | null = null;
  const close = () => {
    if (run) out.push(run.parts.length === 1 ? run.msg : { ...run.msg, event: { ...(run.msg.event as object), delta: { type: "text_delta", text: run.parts.join("") } } });
    run = null;
  };
  for (const msg of list) {
    const d = textDeltaOf(msg);
    if (d && run && d.index === run.index && msg.parent_tool_use_id === run.msg.parent_tool_use_id) {
      run.parts.push(d.text);
      continue;
    }
    close();
    if (d) run = { msg, index: d.index, parts: [d.text] };
    else out.push(msg);
  }
  close();
  return out;
}

// ---- Replayed history from adapters.

export const REPLAY_SETTLE_MS = 120;

function dropReplay(id: string): void {
  const buf = replayBuffers.get(id);
  if (buf?.timer) clearTimeout(buf.timer);
  replayBuffers.delete(id);
}

export function bufferReplay(id: string, msg: InboundMessage): void {
  const record = chatOf(id);
  if (historyLoaded.has(id) || record.items.length > 0 || (msg.type !== "user" && msg.type !== "assistant")) return;
  const buf = replayBuffers.get(id) ?? { lines: [], timer: null };
  buf.lines.push(JSON.stringify(msg));
  if (buf.timer) clearTimeout(buf.timer);
  buf.timer = setTimeout(() => flushReplay(id), REPLAY_SETTLE_MS);
  replayBuffers.set(id, buf);
}

export function flushReplay(id: string): void {
  const buf = replayBuffers.get(id);
  if (!buf) return;
  dropReplay(id);
  if (!sessionOf(id)) return;
  putHistoryInFront(id, replay(buf.lines));
}

function putHistoryInFront(id: string, earlier: ChatModel, sessionId?: string): void {
  historyLoaded.add(id);
  const current = chatOf(id);
  const merged = merge(earlier, current);
  setRecord(id, { ...merged, sessionId: sessionId ?? current.sessionId ?? merged.sessionId });
}

// ---- Sending lines to the agent.

/** Delivers what an adapter produced: its chat messages later (while the start is current), its
 *  agent lines after every line it made before them, `first` ahead of them (the page's message
 *  that made them, for the journal). */
function deliver(run: AdapterRun, id: string, token: string, out: AdapterOutput, first?: () => Promise<unknown>): Promise<void> {
  if (out.toChat.length) {
    queueMicrotask(() => {
      for (const msg of out.toChat) if (tokens.get(id) === token) routeInbound(id, msg);
    });
  }
  if (!first && out.toAgent.length === 0) return run.writes;
  const writes = run.writes.catch(() => undefined).then(async () => {
    // Kept or not, the agent still gets the message: a journal only matters after a crash.
    if (first) await first().catch(() => undefined);
    for (const line of out.toAgent) await chatCommands.send(id, line);
  });
  run.writes = writes;
  return writes;
}

async function sendToAgent(id: string, line: OutboundLine): Promise<void> {
  const run = adapters.get(id);
  const token = tokens.get(id);
  if (!run || !token) return chatCommands.send(id, JSON.stringify(line)).then(() => undefined);
  const text = JSON.stringify(line);
  const after = run.read;
  return deliver(run, id, token, run.adapter.fromChat(line), () => chatCommands.adapterInput(id, after, text));
}
setLineSender(sendToAgent);

/** Lines marked as replay go to the replay buffer; everything else to the router. */
export function routeInbound(id: string, msg: InboundMessage): void {
  if (!sessionOf(id)) return;
  if (adoptions.get(id)?.(msg) === false) return;
  if (msg.isReplay === true) {
    bufferReplay(id, msg);
    return;
  }
  flushReplay(id);
  router(id, msg);
}

// ---- The two back-end events.

let listening: Promise<void> | null = null;

interface ChatEventPayload {
  id: string;
  token: string;
  line: string;
  /** An adapter's chat: the line's place among the agent's lines. */
  seq?: number;
}

interface ChatLineDroppedPayload {
  id: string;
  token: string;
  bytes: number;
}

interface ChatExitPayload {
  id: string;
  token: string;
  code: number | null;
  /** The signal that ended the agent ("SIGKILL"), when one did. */
  signal?: string | null;
  stderr: string;
  /** The agent's supervisor was killed, and what was left of it ended the agent's tree. */
  supervisor?: boolean;
}

export function ensureChatListeners(): Promise<void> {
  listening ??= (async () => {
    listen<ChatEventPayload>("chat-event", (p) => {
      onChatEvent(p);
      // Every line taken is credited, also one of an earlier start: the back end waits for it.
      if (p && typeof p.line === "string") acknowledgeLine(p.id, p.line);
    });
    listen<ChatLineDroppedPayload>("chat-line-dropped", (p) => onLineDropped(p));
    listen<ChatExitPayload>("chat-exit", (p) => onChatExit(p));
  })();
  return listening;
}

const newAcknowledger = () => lineAcknowledger((id, bytes) => void chatCommands.ack(id, bytes).catch(() => undefined));
let acknowledgeLine = newAcknowledger();

const megabytes = (bytes: number) => `${Math.round(bytes / 1_048_576)} MB`;

function onLineDropped(p: ChatLineDroppedPayload): void {
  if (!p || tokens.get(p.id) !== p.token || !sessionOf(p.id)) return;
  applyToChat(p.id, {
    type: "local/notice",
    tone: "error",
    text: `${agentLabelOf(p.id)} sent a message of ${megabytes(p.bytes)}, more than Caldrow reads (16 MB), so it was left out. If the chat seems stuck, restart it.`,
  });
}

function onChatEvent(p: ChatEventPayload): void {
  if (!p || tokens.get(p.id) !== p.token) return;
  const waiting = adoptingAdapters.get(p.id);
  if (waiting) {
    waiting.push(p);
    return;
  }
  const run = adapters.get(p.id);
  if (run) {
    if (typeof p.seq === "number") {
      // One the adoption's journal brought already.
      if (p.seq < run.read) return;
      run.read = p.seq + 1;
    }
    void deliver(run, p.id, p.token, run.adapter.fromAgent(p.line)).catch(() => undefined);
    return;
  }
  const msg = parseRecord(p.line);
  if (!msg) return;
  routeInbound(p.id, msg as InboundMessage);
}

/** The failure notice of a chat (set by the notices module): a turn that failed, or with `atRest`
 *  an agent that ended by itself while nothing was asked of it. */
type FailureNotice = (id: string, error: string, atRest?: boolean) => void;
let failureNotice: FailureNotice = () => undefined;
export function setFailureNotice(f: FailureNotice): void {
  failureNotice = f;
}

/** Cancels the open in-app MCP confirmations of a chat (set by the MCP server). */
type ConfirmationCanceller = (id: string) => void;
let cancelConfirmations: ConfirmationCanceller = () => undefined;
let openConfirmations: (id: string) => boolean = () => false;
export function setConfirmationHooks(cancel: ConfirmationCanceller, open: (id: string) => boolean): void {
  cancelConfirmations = cancel;
  openConfirmations = open;
}
export const cancelChatConfirmations = (id: string) => cancelConfirmations(id);

function onChatExit(p: ChatExitPayload): void {
  if (p) {
    alive.delete(p.token);
    exitWaiters.get(p.token)?.();
  }
  if (!p || tokens.get(p.id) !== p.token) return;
  const id = p.id;
  tokens.delete(id);
  forgetAgentSide(id);
  initializedTokens.delete(p.token);
  running.delete(id);
  failChatRequests(id, "Claude exited");
  cancelConfirmations(id);
  useTerminalActivity.getState().setChatWorking(id, false);
  if (!sessionOf(id)) return;
  const wasWorking = chatOf(id).phase === "working";
  const agent = agentLabelOf(id);
  const after = applyToChat(id, { type: "local/exit", code: p.code ?? null, signal: p.signal ?? null, stderr: p.stderr ?? "", expected: false, agent, supervisor: p.supervisor === true });
  // One that broke off a turn is told like a failed turn; one at rest is told that it ended, and why.
  failureNotice(id, after.error ?? `${agent} exited.`, !wasWorking);
}

onSessionForget((id) => forgetChat(id));

// ---- Start.

export function startChat(id: string): Promise<void> {
  if (running.has(id)) return Promise.resolve();
  const pending = pendingStarts.get(id);
  if (pending) return pending;
  const start = doStart(id).finally(() => pendingStarts.delete(id));
  pendingStarts.set(id, start);
  return start;
}

const UNTRUSTED =
  "Claude wasn't started: this folder's Claude settings weren't trusted. Restart Claude to be asked again.";
const KEPT_CHANGING =
  "Claude wasn't started: this folder's Claude settings kept changing while it started. Restart Claude to try again.";

/** The in-app tools a Claude chat is started with as pre-allowed (extended by the MCP server). */
let inAppToolNames: () => string[] = () => [];
export function setInAppToolNames(f: () => string[]): void {
  inAppToolNames = f;
}

let appVersion: () => Promise<string> = async () => "";
export function setAppVersionSource(f: () => Promise<string>): void {
  appVersion = f;
}

function startError(raw: string, folder: string | null, agentId: string | null): { message: string; kind?: string } {
  if (raw.startsWith("missing-folder: ")) return { message: `This chat's folder no longer exists: ${tildify(raw.slice(16) || folder || "")}`, kind: "missing-folder" };
  if (raw.startsWith("Claude Code isn't installed") || raw.startsWith("Couldn't find Claude Code")) return { message: raw, kind: "no-claude" };
  if (raw.startsWith("agent-missing: ")) {
    const entry = agentEntry(agentId);
    return { message: `${entry.label} isn't installed. ${entry.install}`, kind: "no-claude" };
  }
  return { message: raw };
}

async function gate(id: string, workspaceId: string | null, folder: string | null): Promise<GateAnswer> {
  const cancel = new Promise<GateAnswer>((resolve) => gateCancellers.set(id, () => resolve({ kind: "cancelled" })));
  try {
    return await Promise.race([runTrustGate(workspaceId, folder), cancel]);
  } finally {
    gateCancellers.delete(id);
  }
}

async function doStart(id: string): Promise<void> {
  await ensureChatListeners();
  if (!sessionOf(id)) return;
  const token = newStartToken();
  tokens.set(id, token);
  const current = () => tokens.get(id) === token && !!sessionOf(id);
  applyToChat(id, { type: "local/starting" });
  let session = sessionOf(id)!;
  const resume = session.claudeSessionId ?? null;
  const folder = (session.chatCwd as string | undefined) ?? session.cwd ?? null;
  if (folder && folder !== session.chatCwd) patchSession(id, { chatCwd: folder });
  const agentId = (session.chatAgent as string | undefined) ?? null;
  const entry = agentEntry(agentId);
  const bridge = bridgeOf(entry);
  const workspaceId = session.workspaceId ?? null;

  let trust: GateAnswer = { kind: "trusted", hashes: [], mcpServers: [] };
  if (!entry.adapter) {
    trust = await gate(id, workspaceId, folder);
    if (!current() || trust.kind === "cancelled") return;
    if (trust.kind === "refused") return failStart(id, token, { message: UNTRUSTED });
  } else if (!bridge) {
    return failStart(id, token, { message: `${entry.label} can't run as a chat in this build yet.` });
  }

  // A record that already shows this conversation (a restart after a stop) needs no history.
  if (resume && chatOf(id).sessionId === resume) historyLoaded.add(id);
  let transcript: string[] = [];
  if (resume && !entry.adapter && !historyLoaded.has(id)) {
    try {
      transcript = await chatCommands.history(workspaceId, resume);
    } catch {
      transcript = [];
    }
    if (!current()) return;
    if (transcript.length) putHistoryInFront(id, replay(transcript), resume);
    else historyLoaded.add(id);
  }

  if (!entry.adapter && workspaceId) {
    let own = trust.kind === "trusted" && trust.mcpServers.includes("caldrow");
    if (!own) {
      try {
        own = "caldrow" in (await chatCommands.mcpServersRead(workspaceId));
      } catch {
        own = false;
      }
    }
    if (!current()) return;
    if (own) ownServer.add(id);
    else ownServer.delete(id);
  }

  session = sessionOf(id)!;
  let mode = (session.chatMode as string | undefined) ?? null;
  if (mode === "bypassPermissions" && !bridge) {
    const noBypass = await bypassReason();
    if (!current()) return;
    if (noBypass) {
      // A chat saved in Bypass (or handed over from a terminal) still starts, asking first.
      mode = "default";
      patchSession(id, { chatMode: mode });
      applyToChat(id, { type: "local/mode", mode });
      applyToChat(id, { type: "local/notice", tone: "info", text: `${noBypass} This chat asks first instead.` });
    }
  }
  const model = (session.chatModel as string | undefined) ?? null;
  const effort = isEffortLevel(session.chatEffort) ? session.chatEffort : null;
  let adapterOptions: AdapterOptions | null = null;
  if (bridge) {
    const clientVersion = await appVersion().catch(() => "");
    if (!current()) return;
    adapterOptions = { cwd: folder, resume, model, mode, clientVersion };
    adapters.set(id, newAdapterRun(bridge(adapterOptions)));
  }
  let account = bridge ? null : ((session.chatAccount as string | undefined) ?? null);
  let hashes = trust.kind === "trusted" ? trust.hashes : [];
  // A chat whose agent ran on while the page's web process was replaced is adopted as it runs. For
  // Claude, the transcript just read shows the conversation so far, and the lines the agent
  // printed since the old page went come with the adoption, ahead of its answer. An adapter's chat
  // comes with its adapter's journal, and its lines wait until that has been replayed.
  let adopting = pageRestartReason() !== null;
  if (adopting && !bridge) adoptions.set(id, adoptionFilter(transcribed(transcript)));
  if (adopting && bridge) adoptingAdapters.set(id, []);
  let resumedRun = false;
  let working = false;
  let journal: AdapterJournal | null = null;
  for (let attempt = 1; ; attempt++) {
    try {
      const answer = await chatCommands.start({
        id,
        token,
        workspaceId,
        cwd: folder,
        resume: bridge ? null : resume,
        model: bridge ? null : model,
        permissionMode: bridge ? null : mode,
        effort: bridge ? null : effort,
        trusted: hashes,
        allowedTools: bridge || ownServer.has(id) ? [] : inAppToolNames(),
        account,
        agent: bridge ? entry.id : null,
        ...(adapterOptions ? { adapterOptions: JSON.stringify(adapterOptions) } : {}),
        adopt: adopting,
      });
      resumedRun = answer?.resumed === true;
      working = resumedRun && answer?.working === true;
      journal = bridge && resumedRun ? readJournal(answer?.journal) : null;
      if (bridge && resumedRun && !journal) {
        // Nothing to rebuild its adapter from: it starts afresh, as after a Reload.
        await chatCommands.kill(id).catch(() => undefined);
        if (!current()) return;
        adopting = false;
        continue;
      }
      break;
    } catch (e) {
      const raw = errorText(e);
      if (!current()) return;
      if (raw.startsWith("account-gone: ") && attempt === 1 && account) {
        account = null;
        patchSession(id, { chatAccount: null });
        applyToChat(id, {
          type: "local/notice",
          tone: "info",
          text: "The Claude account this chat used isn't on this computer any more — it's on the workspace's account now.",
        });
        continue;
      }
      if (raw.startsWith("chat already running: ") && attempt === 1) {
        // Left running by this window before the user reloaded its page, and paused on output the
        // old page never acknowledged: end it and start afresh, resuming the same conversation.
        await chatCommands.kill(id).catch(() => undefined);
        if (!current()) return;
        continue;
      }
      if (raw.startsWith("folder-untrusted: ") && !bridge) {
        if (attempt >= 3) return failStart(id, token, { message: KEPT_CHANGING });
        const again = await gate(id, workspaceId, folder);
        if (!current() || again.kind === "cancelled") return;
        if (again.kind === "refused") return failStart(id, token, { message: UNTRUSTED });
        hashes = again.hashes;
        continue;
      }
      return failStart(id, token, startError(raw, folder, agentId));
    }
  }
  if (!resumedRun) adoptions.delete(id);
  alive.add(token);
  if (!current()) {
    void chatCommands.kill(id).catch(() => undefined);
    return;
  }
  running.add(id);
  forgetAgentRun(id);
  const waiting = adoptingAdapters.get(id) ?? [];
  adoptingAdapters.delete(id);
  const replayed = bridge && journal ? takeOverAdapter(id, bridge, journal) : null;
  if (working || replayed?.working) applyToChat(id, { type: "local/working" });
  const run = adapters.get(id);
  if (replayed && run) void deliver(run, id, token, { toChat: [...replayed.asks, ...replayed.unseen], toAgent: replayed.toAgent }).catch(() => undefined);
  for (const p of waiting) onChatEvent(p);
  // The start is over once the agent runs; "initialize" goes out first and settles on its own.
  void afterStart(id, token, { adapter: !!bridge, resumed: !!resume });
}

const newAdapterRun = (adapter: AgentAdapter): AdapterRun => ({ adapter, read: 0, writes: Promise.resolve() });

/** Makes an adopted adapter's chat's adapter anew from its journal and shows what the old page
 *  showed as history; answers what is left to say and send. */
function takeOverAdapter(id: string, make: AdapterMaker, journal: AdapterJournal): AdapterReplay {
  const run = newAdapterRun(make(parseRecord(journal.options) as unknown as AdapterOptions));
  run.read = journal.lines.length;
  adapters.set(id, run);
  const replayed = replayJournal(run.adapter, journal);
  adoptions.set(id, adoptionFilter(transcribed(replayed.history)));
  if (replayed.history.length) putHistoryInFront(id, replay(replayed.history));
  else historyLoaded.add(id);
  return replayed;
}

/** Forgets what the page held for speaking to a chat's agent run: its adapter and an adoption under way. */
function forgetAgentSide(id: string): void {
  adapters.delete(id);
  adoptingAdapters.delete(id);
  adoptions.delete(id);
}

function failStart(id: string, token: string, error: { message: string; kind?: string }): void {
  if (tokens.get(id) === token) tokens.delete(id);
  forgetAgentSide(id);
  applyToChat(id, { type: "local/error", message: error.message, kind: error.kind ?? null });
}

// ---- Stop and the procedures built on it.

export async function stopChat(id: string): Promise<void> {
  const token = tokens.get(id);
  tokens.delete(id);
  if (token) initializedTokens.delete(token);
  forgetAgentSide(id);
  gateCancellers.get(id)?.();
  flushChat(id);
  if (token && hasChatRecord(id)) applyToChat(id, { type: "local/exit", code: null, stderr: "", expected: true });
  failChatRequests(id, "stopped");
  cancelConfirmations(id);
  const pending = pendingStarts.get(id);
  if (pending) await pending.catch(() => undefined);
  if (running.delete(id)) void chatCommands.kill(id).catch(() => undefined);
  useTerminalActivity.getState().setChatWorking(id, false);
}

/**
 * Stops the chat and waits until its agent process has ended (its "chat-exit" came), or until
 * `limitMs` ran out: the back end gives the agent a grace period after TERM before it KILLs it.
 * For callers that must not touch the agent's folder while it may still write there.
 */
export async function stopChatAndWait(id: string, limitMs = CHAT_EXIT_LIMIT_MS): Promise<void> {
  const token = tokens.get(id);
  await stopChat(id);
  if (!token || !alive.has(token)) return;
  await new Promise<void>((done) => {
    const finish = () => {
      clearTimeout(timer);
      exitWaiters.delete(token);
      done();
    };
    const timer = setTimeout(finish, limitMs);
    exitWaiters.set(token, finish);
  });
}

export async function stopAllChats(): Promise<void> {
  const ids = new Set([...running, ...pendingStarts.keys(), ...Object.keys(useChatStore.getState().chats)]);
  await Promise.all([...ids].map((id) => stopChat(id)));
  for (const id of ids) {
    useAttention.getState().clearWaiting(id);
    clearContextTokens(id);
  }
  historyLoaded.clear();
  ownServer.clear();
  useChatStore.setState({ chats: {}, meta: {} });
}

export function forgetChat(id: string): void {
  void stopChat(id);
  historyLoaded.delete(id);
  muted.delete(id);
  ownServer.delete(id);
  clearContextTokens(id);
  useChatStore.setState((s) => {
    const chats = { ...s.chats };
    const meta = { ...s.meta };
    delete chats[id];
    delete meta[id];
    return { chats, meta };
  });
  collectSoon();
}

export async function restartChat(id: string): Promise<void> {
  await stopChat(id);
  resetChat(id);
  await startChat(id);
}

export async function restartInBypass(id: string): Promise<void> {
  patchSession(id, { chatMode: "bypassPermissions" });
  await stopChat(id);
  applyToChat(id, { type: "local/mode", mode: "bypassPermissions" });
  applyToChat(id, { type: "local/notice", tone: "info", text: "Restarted in Bypass — Claude runs everything without asking until you switch back." });
  await startChat(id);
}

export async function switchAccount(id: string, key: string | null, label?: string): Promise<void> {
  const session = sessionOf(id);
  if (!session || (session.chatAccount ?? null) === key) return;
  const hadToken = tokens.has(id);
  patchSession(id, { chatAccount: key });
  await stopChat(id);
  if (label) applyToChat(id, { type: "local/notice", tone: "info", text: `Claude is on ${label} now.` });
  if (hadToken || sessionOf(id)?.claudeSessionId) await startChat(id);
}

export async function forceRestart(id: string): Promise<void> {
  const queued = chatOf(id).items.filter((it) => it.kind === "user" && it.queued).length;
  await stopChat(id);
  const tail =
    queued === 1
      ? " Your message sent meanwhile didn't reach it — Retry sends it."
      : queued > 1
        ? ` ${queued} messages sent meanwhile didn't reach it — Retry sends them.`
        : "";
  applyToChat(id, { type: "local/notice", tone: "info", text: `Claude didn't stop, so it was restarted.${tail}` });
  await startChat(id);
}

/** A new conversation of the session in a folder; its idle terminal follows it there. */
export async function newChatInFolder(id: string, folder: string): Promise<void> {
  await stopChat(id);
  patchSession(id, { claudeSessionId: null, chatCwd: folder, agentView: "chat" });
  resetChat(id);
  await moveTerminal(id, folder);
  await startChat(id);
}

/** A new conversation in the session's own folder. */
export async function newConversation(id: string): Promise<void> {
  const cwd = sessionOf(id)?.cwd ?? null;
  await stopChat(id);
  patchSession(id, cwd ? { claudeSessionId: null, chatCwd: cwd, agentView: "chat" } : { claudeSessionId: null, agentView: "chat" });
  resetChat(id);
  await startChat(id);
}

async function moveTerminal(id: string, folder: string): Promise<void> {
  if (folder === sessionOf(id)?.cwd) return;
  try {
    if ((await commands.ptyForeground(id)) != null) return;
    await commands.ptyWrite(id, `cd -- ${shellQuote(folder)}\r`);
  } catch {
    // No terminal, or busy: it stays where it is.
  }
}

/** How long a terminal just shown in the drawer may take to start. */
const TERMINAL_START_MS = 5000;

/** Whether the session's terminal runs, waiting a little for one that is starting. */
async function terminalRunning(id: string, wait: boolean): Promise<boolean> {
  const until = Date.now() + (wait ? TERMINAL_START_MS : 0);
  for (;;) {
    try {
      await commands.ptyForeground(id);
      return true;
    } catch {
      if (Date.now() >= until) return false;
      await new Promise((r) => setTimeout(r, 100));
    }
  }
}

/**
 * Types the chat agent's install command into the session's idle terminal and shows that terminal,
 * focused, for the user to read and run (the drawer's terminal starts when the drawer first opens);
 * with no idle terminal it only tells where to run it. Answers whether it typed.
 */
export async function typeAgentInstallCommand(id: string): Promise<boolean> {
  const entry = agentEntry((sessionOf(id)?.chatAgent as string | undefined) ?? null);
  const command = installCommand(entry);
  const drawer = useDrawer.getState();
  const wasOpen = drawer.drawers[id]?.open ?? false;
  if (!wasOpen) drawer.set(id, { open: true });
  if ((await terminalRunning(id, !wasOpen)) && (await typeInstallCommand(id, command))) {
    useDrawer.getState().setFocus(id, "terminal");
    return true;
  }
  if (!wasOpen) useDrawer.getState().set(id, { open: false });
  toast.info(`Install ${installName(entry)} in a terminal`, command);
  return false;
}

/** "/exit", "/quit" and the exit button: back to the session's terminal. */
export async function exitChatToTerminal(id: string, force: boolean): Promise<void> {
  if (!force && chatOf(id).phase === "working") {
    const entry = agentEntry((sessionOf(id)?.chatAgent as string | undefined) ?? null);
    const other = entry.id !== "claude";
    const answer = await askUser({
      title: `Stop ${other ? entry.label : "Claude"} and go back to the terminal?`,
      message: other
        ? `${entry.label} is still working. The conversation is saved in ${entry.label}'s history.`
        : "Claude is still working. The conversation is saved — `claude -c` in the terminal continues it.",
      confirmLabel: "Stop and exit",
      danger: true,
    });
    if (answer !== "confirm") return;
  }
  await stopChat(id);
  resetChat(id);
  patchSession(id, { agentView: "terminal" });
}

// ---- Turn ends.

export interface TurnEnd {
  id: string;
  ok: boolean;
  stopped: boolean;
  spend?: unknown;
  error?: string;
  limit?: LimitHit;
}

const turnEndListeners = new Set<(t: TurnEnd) => void>();

export function onTurnEnd(cb: (t: TurnEnd) => void): () => void {
  turnEndListeners.add(cb);
  return () => void turnEndListeners.delete(cb);
}

export function emitTurnEnd(t: TurnEnd): void {
  for (const cb of [...turnEndListeners]) {
    try {
      cb(t);
    } catch (e) {
      console.error("turn-end listener failed", e);
    }
  }
}

export const isClaudeChat = (id: string) => agentEntry((sessionOf(id)?.chatAgent as string | undefined) ?? null).id === "claude";

/** Used by the MCP server and notices: the installed agent's name for messages. */
export function agentLabelOf(id: string): string {
  const entry = agentEntry((sessionOf(id)?.chatAgent as string | undefined) ?? null);
  return entry.id === "claude" ? "Claude" : entry.label;
}

export function installLabelOf(id: string): string {
  return installName(agentEntry((sessionOf(id)?.chatAgent as string | undefined) ?? null));
}

/** For tests: forget every bit of page-wide transport state. */
export function resetTransportForTests(): void {
  acknowledgeLine = newAcknowledger();
  for (const id of [...replayBuffers.keys()]) dropReplay(id);
  running.clear();
  pendingStarts.clear();
  tokens.clear();
  adapters.clear();
  adoptingAdapters.clear();
  initializedTokens.clear();
  historyLoaded.clear();
  ownServer.clear();
  deltaBatch.clear();
  muted.clear();
  gateCancellers.clear();
  adoptions.clear();
  alive.clear();
  exitWaiters.clear();
  turnEndListeners.clear();
  listening = null;
  flushScheduled = false;
  useChatStore.setState({ chats: {}, meta: {} });
}
