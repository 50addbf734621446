// Page-wide watchers of every terminal's output, on screen or not: command marks (OSC 133 C/D) for
// "running" and long-command notices, the user's triggers, and the attention tracker that notices a
// session waiting for its user and counts such workspaces on the launcher badge.
import { create } from "zustand";
import { invoke } from "../ipc/bridge";
import { notify } from "../notify/notify";
import { toast } from "../common/toasts";
import { useWorkspaceState } from "../state/workspaceState";
import { onSessionForget } from "../state/sessionHooks";
import { refreshSessionSummaries } from "../state/gitSummary";
import { addExitTap, addOutputTap } from "./ptyBus";
import { useTerminalBells, useTerminalMeta } from "../state/terminalStores";
import { promptInTerminal } from "../notify/texts";
import { TriggerCooldown, triggerName, triggerRegex, useTriggers } from "./triggers";
import { textOf, type OutputChunk } from "./outputChunk";

export const LINE_BUFFER_MAX = 16_384;
export const LINE_BUFFER_KEEP = 8_192;
export const DONE_NOTICE_MIN_MS = 15_000;
export const TAIL_MAX = 600;
// Uncleaned output an attention tail holds at most before it cleans what can still show: so many
// characters, or so many chunks. A program that prints a short line a second sends a chunk of a
// few dozen bytes each time; by characters alone a tail held two thousand of them, each with its
// bytes, before it folded, and the page's heap grew with every line for over half an hour.
export const TAIL_FOLD_AT = 65_536;
export const TAIL_FOLD_CHUNKS = 128;
export const QUIET_MS = 1_500;
export const WAIT_NOTICE_GAP_MS = 60_000;
export const BELL_NOTICE_GAP_MS = 10_000;
const BUCKETS = 20;

const ESC = "\x1b";
const MARK_START = `${ESC}]133;`;

// ---- pure pieces ------------------------------------------------------------------------------

export type CommandMark = { kind: "A" | "B" | "C" } | { kind: "D"; code: number };

/** Scans output for OSC 133 marks, carrying an unfinished sequence over to the next chunk. */
export class CommandMarkScanner {
  private carry = "";

  scan(text: string | OutputChunk): CommandMark[] {
    // Most output holds no mark at all: a plain search is far cheaper than the pattern, and the
    // text of such a chunk is never needed but for its last few characters.
    if (!this.carry && !text.includes(MARK_START)) {
      this.carry = markStartAtEnd(typeof text === "string" ? text : text.tail(MARK_START.length));
      return [];
    }
    const all = this.carry + textOf(text);
    const marks: CommandMark[] = [];
    const re = /\x1b\]133;([ABCD])(?:;(-?\d+))?(?:\x07|\x1b\\)/g;
    for (let m = re.exec(all); m; m = re.exec(all)) {
      if (m[1] === "D") marks.push({ kind: "D", code: m[2] ? Number(m[2]) : 0 });
      else marks.push({ kind: m[1] as "A" | "B" | "C" });
    }
    const last = all.lastIndexOf(MARK_START);
    this.carry = "";
    if (last >= 0) {
      const rest = all.slice(last);
      if (!/\x07|\x1b\\/.test(rest)) {
        this.carry = rest.length <= 32 ? rest : "";
        return marks;
      }
    }
    this.carry = markStartAtEnd(all);
    return marks;
  }
}

/** The beginning of a mark that `text` ends with, which the next chunk may finish; "" when none. */
function markStartAtEnd(text: string): string {
  for (let n = MARK_START.length - 1; n >= 1; n--) {
    if (text.endsWith(MARK_START.slice(0, n))) return MARK_START.slice(0, n);
  }
  return "";
}

/** Removes CSI and OSC sequences and control characters other than tab and line feed. */
export function stripControls(line: string): string {
  return line
    .replace(/\x1b\[[0-9;?]*[A-Za-z]/g, "")
    .replace(/\x1b\][^\x07\x1b]*(?:\x07|\x1b\\)/g, "")
    .replace(/[\x00-\x08\x0b-\x1f\x7f]/g, "");
}

/**
 * Appends text to a line buffer and takes out its complete lines, cleaned. Without `withLines` only
 * the buffer moves on: cleaning every line is most of the cost, and without triggers nobody reads them.
 */
export function takeLines(buffer: string, text: string | OutputChunk, withLines = true): { buffer: string; lines: string[] } {
  if (!withLines) {
    // Only the unfinished line is kept: when the chunk ends one, what came before it no longer
    // matters and is never joined to it (nor decoded).
    const rest = typeof text === "string" ? afterLastLine(text) : text.afterLastLine();
    if (rest !== null) {
      const capped = rest.length > LINE_BUFFER_KEEP && buffer.length + textOf(text).length > LINE_BUFFER_MAX;
      return { buffer: capped ? rest.slice(-LINE_BUFFER_KEEP) : rest, lines: [] };
    }
  }
  let all = buffer + textOf(text);
  if (all.length > LINE_BUFFER_MAX) all = all.slice(-LINE_BUFFER_KEEP);
  const end = all.lastIndexOf("\n");
  if (end < 0) return { buffer: all, lines: [] };
  if (!withLines) return { buffer: all.slice(end + 1), lines: [] };
  const lines = all
    .slice(0, end)
    .split("\n")
    .map(stripControls)
    .filter((l) => l.trim() !== "");
  return { buffer: all.slice(end + 1), lines };
}

function afterLastLine(text: string): string | null {
  const end = text.lastIndexOf("\n");
  return end < 0 ? null : text.slice(end + 1);
}

/**
 * The cleaned end of a session's output, at most TAIL_MAX characters. Each chunk is cleaned on its
 * own, as it came; but the cleaning waits until the tail is read (or much has come), and a chunk
 * that newer chunks push out of the tail is never cleaned at all, so a terminal that prints fast
 * costs the page next to nothing here.
 */
export class OutputTail {
  private cleaned = "";
  private waiting: (string | OutputChunk)[] = [];
  private waitingLength = 0;

  /** A chunk pushed out of the tail by newer ones is never decoded. */
  push(text: string | OutputChunk): void {
    this.waiting.push(text);
    this.waitingLength += text.length;
    if (this.waitingLength > TAIL_FOLD_AT || this.waiting.length >= TAIL_FOLD_CHUNKS) this.fold();
  }

  /** Chunks not yet cleaned (tests). */
  get held(): number {
    return this.waiting.length;
  }

  get text(): string {
    if (this.waiting.length) this.fold();
    return this.cleaned;
  }

  // Newest chunk first, until the tail is full: what lies before can no longer show in it.
  private fold(): void {
    let end = "";
    for (let i = this.waiting.length - 1; i >= 0 && end.length < TAIL_MAX; i--) {
      end = cleanedEnd(this.waiting[i], TAIL_MAX - end.length) + end;
    }
    if (end.length < TAIL_MAX) end = this.cleaned + end;
    this.cleaned = end.slice(-TAIL_MAX);
    this.waiting = [];
    this.waitingLength = 0;
  }
}

// Of a long chunk only its last lines are read when they fill the tail: cleaning all of a 64 KiB
// chunk to keep 600 characters of it was most of what a terminal printing fast cost the page.
const TAIL_READ_BYTES = 8 * TAIL_MAX;

const cleaned = (text: string) => stripControls(text.replace(/\r/g, ""));

/** The end of the chunk cleaned, at least `wanted` characters of it (or all there is). */
function cleanedEnd(text: string | OutputChunk, wanted: number): string {
  const lines = typeof text === "string" ? null : text.lastLines(TAIL_READ_BYTES);
  const end = lines === null ? null : cleaned(lines);
  return end !== null && end.length >= wanted ? end : cleaned(textOf(text));
}

export function formatDuration(ms: number): string {
  const s = Math.round(ms / 1000);
  if (s >= 60) return `${Math.floor(s / 60)}m ${String(s % 60).padStart(2, "0")}s`;
  return `${s}s`;
}

export function commandDoneTitle(code: number, ms: number): string {
  return code === 0 ? `✓ Command done · ${formatDuration(ms)}` : `✗ (exit ${code}) Command done · ${formatDuration(ms)}`;
}

const WAIT_PATTERNS: RegExp[] = [
  /\bdo you want to (?:proceed|continue|create|make|run|allow)\b/i,
  /❯\s*\d+\.\s+\S/,
  /\bpress (?:enter|any key|return)\b/i,
  /(?:\(y\/n\)|\[y\/n\]|\[y\/N\]|\[Y\/n\]|\(yes\/no\))[?:]?\s*$/im,
  /›\s*$/m,
  /overwrite[^?\n]*\?\s*$/im,
];

/** Whether the end of a session's output looks like it waits for the user. */
export function looksLikeWait(tail: string): boolean {
  const lines = cleaned(tail)
    .split("\n")
    .map((l) => l.replace(/\s+$/, ""))
    .filter((l) => l.trim() !== "");
  const last = lines.slice(-4).join("\n");
  return WAIT_PATTERNS.some((re) => re.test(last));
}

// ---- stores ----------------------------------------------------------------------------------

interface ActivityStore {
  buckets: Record<string, number[]>;
  running: Record<string, boolean>;
  chatWorking: Record<string, boolean>;
  recordBytes(id: string, n: number): void;
  tick(): void;
  setRunning(id: string, on: boolean): void;
  setChatWorking(id: string, on: boolean): void;
  clear(id: string): void;
}

function without<T>(map: Record<string, T>, id: string): Record<string, T> {
  if (!(id in map)) return map;
  const next = { ...map };
  delete next[id];
  return next;
}

export const useTerminalActivity = create<ActivityStore>()((set) => ({
  buckets: {},
  running: {},
  chatWorking: {},
  recordBytes: (id, n) =>
    set((s) => {
      const b = [...(s.buckets[id] ?? new Array(BUCKETS).fill(0))];
      b[b.length - 1] += n;
      return { buckets: { ...s.buckets, [id]: b } };
    }),
  tick: () =>
    set((s) => {
      // An idle page ticks without telling anyone.
      if (Object.keys(s.buckets).length === 0) return s;
      const buckets: Record<string, number[]> = {};
      for (const [id, b] of Object.entries(s.buckets)) {
        const next = [...b.slice(1), 0];
        if (next.some((x) => x > 0)) buckets[id] = next;
      }
      return { buckets };
    }),
  setRunning: (id, on) => set((s) => (s.running[id] === on ? s : { running: { ...s.running, [id]: on } })),
  setChatWorking: (id, on) => set((s) => (s.chatWorking[id] === on ? s : { chatWorking: { ...s.chatWorking, [id]: on } })),
  clear: (id) => set((s) => ({ buckets: without(s.buckets, id), running: without(s.running, id), chatWorking: without(s.chatWorking, id) })),
}));

/** A session this page took over as it runs (its page's web process died): a command runs in it
 *  when the last mark of what it `shown` is a command's start. */
export function resumeRunning(id: string, shown: Uint8Array | null): void {
  if (!shown) return;
  const marks = new CommandMarkScanner().scan(new TextDecoder().decode(shown)).filter((m) => m.kind === "C" || m.kind === "D");
  if (marks.length > 0) useTerminalActivity.getState().setRunning(id, marks[marks.length - 1].kind === "C");
}

/** Something still runs in a session: a working chat, a command between its marks, or recent output. */
export function somethingRunning(id: string): boolean {
  const s = useTerminalActivity.getState();
  if (s.chatWorking[id]) return true;
  if (id in s.running) return s.running[id];
  return (s.buckets[id] ?? []).some((x) => x > 0);
}

interface AttentionStore {
  waiting: Record<string, number>;
  tails: Record<string, string>;
  finished: Record<string, unknown>;
  failed: Record<string, unknown>;
  markWaiting(id: string, at: number, tail: string): void;
  clearWaiting(id: string): void;
  markFinished(id: string, v?: unknown): void;
  markFailed(id: string, v?: unknown): void;
  clearFinished(id: string): void;
  clearFailed(id: string): void;
  clear(id: string): void;
}

export const useAttention = create<AttentionStore>()((set, get) => ({
  waiting: {},
  tails: {},
  finished: {},
  failed: {},
  markWaiting: (id, at, tail) => {
    if (id in get().waiting) return;
    set((s) => ({ waiting: { ...s.waiting, [id]: at }, tails: { ...s.tails, [id]: tail } }));
  },
  clearWaiting: (id) => {
    if (!(id in get().waiting) && !(id in get().tails)) return;
    set((s) => ({ waiting: without(s.waiting, id), tails: without(s.tails, id) }));
  },
  markFinished: (id, v = true) => set((s) => ({ finished: { ...s.finished, [id]: v } })),
  markFailed: (id, v = true) => set((s) => ({ failed: { ...s.failed, [id]: v }, finished: without(s.finished, id) })),
  clearFinished: (id) => set((s) => ({ finished: without(s.finished, id) })),
  clearFailed: (id) => set((s) => ({ failed: without(s.failed, id) })),
  clear: (id) =>
    set((s) => ({ waiting: without(s.waiting, id), tails: without(s.tails, id), finished: without(s.finished, id), failed: without(s.failed, id) })),
}));

onSessionForget((id) => {
  useTerminalActivity.getState().clear(id);
  useAttention.getState().clear(id);
});

// ---- seams for the chat side ----------------------------------------------------------------

// The attention trackers' wake-ups: a tracker with nothing left to judge stops ticking until
// something that could change its verdict happens.
const trackerWakers = new Set<() => void>();
const wakeTrackers = () => trackerWakers.forEach((wake) => wake());

/** The chat side tells the tracker about a session's first pending question (its short label), and
 *  through `watch` when the questions may have changed (answers the unwatch). */
type QuestionSource = (sessionId: string) => string | null;
let questionSource: QuestionSource = () => null;
let unwatchQuestions = () => {};
export function setChatQuestionSource(f: QuestionSource, watch?: (changed: () => void) => () => void): void {
  questionSource = f;
  unwatchQuestions();
  unwatchQuestions = watch ? watch(wakeTrackers) : () => {};
  wakeTrackers();
}

/** The label of the account a workspace's agent uses, when it has one; the chat side supplies it. */
let accountLabelSource: (workspaceId: string) => string | null = () => null;
export function setAccountLabelSource(f: (workspaceId: string) => string | null): void {
  accountLabelSource = f;
}

/** The session the user looks at; the shell, which knows what is on screen, tells it, and through
 *  `watch` when that may have changed (answers the unwatch). Answers the undo. */
const focusedSession = () => useWorkspaceState.getState().focusedSessionId;
let frontSource: () => string | null = focusedSession;
let unwatchFront = () => {};
export function setFrontSessionSource(f: () => string | null, watch?: (changed: () => void) => () => void): () => void {
  frontSource = f;
  unwatchFront();
  unwatchFront = watch ? watch(wakeTrackers) : () => {};
  wakeTrackers();
  return () => void setFrontSessionSource(focusedSession);
}

// ---- installers ------------------------------------------------------------------------------

export interface WatcherEnv {
  now(): number;
  windowFocused(): boolean;
  notify(title: string, body: string | null, priority?: number): void;
  bell(): void;
}

export const realEnv: WatcherEnv = {
  now: () => Date.now(),
  windowFocused: () => document.hasFocus(),
  notify: (title, body, priority) => void notify(title, body, priority ? { priority } : undefined),
  bell: () => playBell(),
};

function workspaceNameOf(sessionId: string): string | null {
  const st = useWorkspaceState.getState();
  const s = st.sessions.find((x) => x.id === sessionId);
  return st.workspaces.find((w) => w.id === s?.workspaceId)?.name ?? null;
}

interface WatchState {
  lines: string;
  marks: CommandMarkScanner;
  bytes: number;
  startedAt: number | null;
}

/** A remover that can also tell how many sessions it still holds state for. */
export type WatcherRemover = (() => void) & { tracked(): number };

/** Installs the output watcher; answers its remover. */
export function installOutputWatcher(env: WatcherEnv = realEnv): WatcherRemover {
  const per = new Map<string, WatchState>();
  const cooldown = new TriggerCooldown();
  const stateOf = (id: string) => {
    let s = per.get(id);
    if (!s) per.set(id, (s = { lines: "", marks: new CommandMarkScanner(), bytes: 0, startedAt: null }));
    return s;
  };
  const announce = (id: string, code: number, ms: number) => {
    if (ms < DONE_NOTICE_MIN_MS) return;
    if (useWorkspaceState.getState().focusedSessionId === id && env.windowFocused()) return;
    try {
      const ws = workspaceNameOf(id);
      env.notify(commandDoneTitle(code, ms), ws ? `[${ws}]` : "");
    } catch (error) {
      console.error("maybeNotifyDone failed:", error);
    }
  };
  const fire = (id: string, line: string) => {
    for (const t of useTriggers.getState().triggers) {
      if (!t.enabled) continue;
      const re = triggerRegex(t);
      if (!re || !re.test(line)) continue;
      if (!cooldown.allow(id, t, env.now())) continue;
      if (t.action === "bell") {
        try {
          env.bell();
        } catch {
          // Sound is best effort.
        }
        continue;
      }
      const ws = workspaceNameOf(id);
      const text = line.trim().slice(0, 220);
      const title = `Trigger · ${triggerName(t)}`;
      const body = ws ? `[${ws}] ${text}` : text;
      // In front, the notice shows in the window; behind it, the desktop gets it.
      if (env.windowFocused()) toast.info(title, body, { duration: 6000 });
      else env.notify(title, body);
    }
  };
  // The per-second count runs only while output is counted or still ages out of the buckets: an
  // idle page has nothing to count, and a timer would wake it every second for nothing.
  let counter: ReturnType<typeof setInterval> | null = null;
  const count = () => {
    const act = useTerminalActivity.getState();
    for (const [id, s] of per) {
      if (s.bytes > 0) act.recordBytes(id, s.bytes);
      s.bytes = 0;
    }
    act.tick();
    if (counter && Object.keys(useTerminalActivity.getState().buckets).length === 0) {
      clearInterval(counter);
      counter = null;
    }
  };
  const onChunk = (id: string, bytes: Uint8Array, text: OutputChunk) => {
    // Only the page's own sessions: a session closed a moment ago still sends its last words (a
    // closing mark among them), and what they would record has nobody left to forget it.
    if (!per.has(id) && !useWorkspaceState.getState().sessions.some((x) => x.id === id)) return;
    const s = stateOf(id);
    s.bytes += bytes.length;
    counter ??= setInterval(count, 1000);
    for (const m of s.marks.scan(text)) {
      if (m.kind === "C") {
        s.startedAt = env.now();
        useTerminalActivity.getState().setRunning(id, true);
      } else if (m.kind === "D") {
        useTerminalMeta.getState().recordExit(id, m.code);
        useTerminalActivity.getState().setRunning(id, false);
        // A finished command may have committed, staged or checked out.
        refreshSessionSummaries(id);
        if (s.startedAt != null) {
          const ms = env.now() - s.startedAt;
          s.startedAt = null;
          announce(id, m.code, ms);
        }
      }
    }
    const taken = takeLines(s.lines, text, useTriggers.getState().triggers.some((t) => t.enabled));
    s.lines = taken.buffer;
    for (const line of taken.lines) fire(id, line);
  };
  const tap = addOutputTap(onChunk);
  tap.ready.catch((error) => console.error("pty-data subscribe failed:", error));
  // A shell that ends in the middle of a command never sends its closing mark. Nothing of an
  // ended session is kept: its output may still come after the page forgot it (the last words of
  // a session being closed), and a session that starts again under its id starts afresh.
  const exitTap = addExitTap((id) => {
    per.delete(id);
    cooldown.forget(id);
    if (useTerminalActivity.getState().running[id]) useTerminalActivity.getState().setRunning(id, false);
  });
  // A bell away from the window is worth a notification, at most one per session in 10 s.
  const lastBellNotice = new Map<string, number>();
  const offBells = useTerminalBells.subscribe((st, prev) => {
    for (const [id, at] of Object.entries(st.lastBell)) {
      if (prev.lastBell[id] === at || env.windowFocused()) continue;
      const now = env.now();
      if (now - (lastBellNotice.get(id) ?? -Infinity) < BELL_NOTICE_GAP_MS) continue;
      lastBellNotice.set(id, now);
      env.notify(`🔔 ${workspaceNameOf(id) ?? "Terminal"}`, "A session rang the bell.");
    }
  });
  const offForget = onSessionForget((id) => {
    per.delete(id);
    lastBellNotice.delete(id);
    cooldown.forget(id);
  });
  const remove = () => {
    tap.off();
    exitTap.off();
    offBells();
    if (counter) clearInterval(counter);
    offForget();
    per.clear();
  };
  return Object.assign(remove, { tracked: () => per.size });
}

interface TailState {
  tail: OutputTail;
  lastOutput: number;
  lastNotice: number;
  // The tail last judged and whether it looked like a wait: a quiet session's tail stays the same
  // tick after tick, and judging 600 characters against every pattern each second is most of what
  // an idle page would do.
  judged: string | null;
  waits: boolean;
}

/** Installs the attention tracker; answers its remover (which also clears the badge). */
export function installAttentionTracker(env: WatcherEnv = realEnv): WatcherRemover {
  const per = new Map<string, TailState>();
  let badge = 0;
  const setBadge = (n: number) => {
    if (n === badge) return;
    badge = n;
    invoke("plugin:window|set_badge_count", { count: n > 0 ? n : null }).catch(() => undefined);
  };
  // The tick runs every second while a verdict may still change with time alone (output younger
  // than the quiet time); once every session is judged, waiting or looked at, it sleeps until
  // output, a store, the chat's questions or the window's focus could change what it would find.
  let timer: ReturnType<typeof setInterval> | null = null;
  const wake = () => {
    timer ??= setInterval(tick, 1000);
  };
  const tap = addOutputTap((id, _bytes, text) => {
    let s = per.get(id);
    if (!s) per.set(id, (s = { tail: new OutputTail(), lastOutput: 0, lastNotice: -Infinity, judged: null, waits: false }));
    s.tail.push(text);
    s.lastOutput = env.now();
    if (!questionSource(id)) useAttention.getState().clearWaiting(id);
    wake();
  });
  tap.ready.catch((error) => console.error("pty-data subscribe failed:", error));
  const tick = () => {
    let settled = true;
    const now = env.now();
    const focusedWin = env.windowFocused();
    const st = useWorkspaceState.getState();
    const att = useAttention.getState();
    const front = focusedWin ? frontSource() : null;
    if (front && (front in att.finished || front in att.failed)) {
      att.clearFinished(front);
      att.clearFailed(front);
    }
    for (const s of st.sessions) {
      const q = questionSource(s.id);
      if (q && s.id !== front && !(s.id in useAttention.getState().waiting)) useAttention.getState().markWaiting(s.id, now, q);
    }
    for (const [id, t] of per) {
      const session = st.sessions.find((x) => x.id === id);
      if (!session) {
        per.delete(id);
        continue;
      }
      if (id in useAttention.getState().waiting) continue;
      if (id === st.focusedSessionId && focusedWin) continue;
      if (now - t.lastOutput < QUIET_MS) {
        settled = false;
        continue;
      }
      const tail = t.tail.text;
      if (tail !== t.judged) {
        t.judged = tail;
        t.waits = looksLikeWait(tail);
      }
      if (!t.waits) continue;
      useAttention.getState().markWaiting(id, now, tail);
      if (!focusedWin && now - t.lastNotice >= WAIT_NOTICE_GAP_MS) {
        t.lastNotice = now;
        const ws = st.workspaces.find((w) => w.id === session.workspaceId)?.name ?? null;
        const summary = promptInTerminal(tail);
        if (summary) {
          const account = accountLabelSource(session.workspaceId);
          env.notify(`⏳ ${summary}`, `${ws ?? "Terminal"}${account ? ` · ${account}` : ""}`, 4);
        } else {
          const lastLine = tail.split("\n").map((l) => l.trim()).filter(Boolean).pop();
          env.notify(`⏳ ${ws ?? "Agent"} needs your input`, `${ws ?? "Terminal"}\n${lastLine || "A session is waiting for you to respond."}`, 4);
        }
      }
    }
    const waiting = useAttention.getState().waiting;
    const wsIds = new Set(st.sessions.filter((x) => x.id in waiting).map((x) => x.workspaceId));
    setBadge(wsIds.size);
    if (settled && timer) {
      clearInterval(timer);
      timer = null;
    }
  };
  wake();
  trackerWakers.add(wake);
  const offAttention = useAttention.subscribe(wake);
  window.addEventListener("focus", wake);
  window.addEventListener("blur", wake);
  let lastFocus = useWorkspaceState.getState().focusedSessionId;
  const unsub = useWorkspaceState.subscribe((s) => {
    wake();
    if (s.focusedSessionId === lastFocus) return;
    lastFocus = s.focusedSessionId;
    if (lastFocus) {
      const a = useAttention.getState();
      a.clearWaiting(lastFocus);
      a.clearFinished(lastFocus);
      a.clearFailed(lastFocus);
    }
  });
  const remove = () => {
    tap.off();
    if (timer) clearInterval(timer);
    timer = null;
    trackerWakers.delete(wake);
    offAttention();
    window.removeEventListener("focus", wake);
    window.removeEventListener("blur", wake);
    unsub();
    per.clear();
    setBadge(0);
  };
  return Object.assign(remove, { tracked: () => per.size });
}

/** One short tone; failures are ignored. */
export function playBell(): void {
  try {
    const Ctx = window.AudioContext ?? (window as unknown as { webkitAudioContext?: typeof AudioContext }).webkitAudioContext;
    if (!Ctx) return;
    const ctx = new Ctx();
    const osc = ctx.createOscillator();
    const gain = ctx.createGain();
    osc.frequency.value = 880;
    gain.gain.value = 0.08;
    osc.connect(gain).connect(ctx.destination);
    osc.start();
    osc.stop(ctx.currentTime + 0.08);
    setTimeout(() => void ctx.close().catch(() => undefined), 200);
  } catch {
    // No audio here.
  }
}
