// Starts that wait for a usage limit to reset: a board run or a task the user chose to start at the
// reset, a paused board run or a chat set to go on by itself. They live in memory only; their labels
// are kept in local storage so that, after a restart, the user learns which starts were dropped.
import { create } from "zustand";
import { readRaw, removeKey, writeJson } from "../lib/storage";
import { ask, request as confirm } from "../common/confirm";
import { toast } from "../common/toasts";
import { errorText } from "../ipc/errors";
import { chatDuration, resetPhrase } from "./chatUsage";
import { clock, windowName } from "./format";
import { limitsStore, limitVerdict, refreshIfStale, refreshLiveUsage, type LimitVerdict } from "./limitsStore";
import { windowLines } from "./limitLine";

export const SCHEDULES_KEY = "caldrow.limitSchedules.v1";
const RECHECK_MS = 15_000;
const MAX_TIMER_MS = 2_147_000_000;
const AFTER_RESET_MS = 20_000;
const MAX_WAITS = 3;
const GATE_WAIT_MS = 2_500;

export interface LimitSchedule {
  key: string;
  workspaceId: string;
  label: string;
  window: string | null;
  at: number;
  run: () => void | Promise<void>;
  stillWanted?: () => boolean;
  waits: number;
}

export const useLimitSchedules = create<{ list: LimitSchedule[] }>()(() => ({ list: [] }));

const timers = new Map<string, ReturnType<typeof setTimeout>>();
const firing = new Set<string>();
let recheck: ReturnType<typeof setInterval> | null = null;

/** When a start waiting for this reset (Unix seconds) is due: 20 s after it, or none once it has passed. */
export function dueTime(resetsAt: number | null | undefined, now = Date.now()): number | null {
  if (resetsAt == null) return null;
  const at = resetsAt * 1000 + AFTER_RESET_MS;
  return at > now ? at : null;
}

/** When a "go on" for this reset starts: 20 s after the reset, and never sooner than 5 s from now. */
export function goAt(resetsAt: number, now = Date.now()): number {
  return Math.max(resetsAt * 1000 + AFTER_RESET_MS, now + 5_000);
}

export function scheduleOf(key: string): LimitSchedule | undefined {
  return useLimitSchedules.getState().list.find((s) => s.key === key);
}

export function useSchedule(key: string): LimitSchedule | undefined {
  return useLimitSchedules((s) => s.list.find((x) => x.key === key));
}

function save(list: LimitSchedule[]): void {
  if (list.length) writeJson(SCHEDULES_KEY, list.map(({ label, workspaceId, at }) => ({ label, workspaceId, at })));
  else removeKey(SCHEDULES_KEY);
}

function setList(list: LimitSchedule[]): void {
  useLimitSchedules.setState({ list });
  save(list);
  if (list.length && !recheck) recheck = setInterval(sweep, RECHECK_MS);
  if (!list.length && recheck) {
    clearInterval(recheck);
    recheck = null;
  }
}

function arm(key: string, at: number): void {
  clearTimeout(timers.get(key));
  timers.set(key, setTimeout(() => void fireScheduled(key), Math.max(0, Math.min(at - Date.now(), MAX_TIMER_MS))));
}

function sweep(): void {
  const now = Date.now();
  for (const s of useLimitSchedules.getState().list) {
    if (s.stillWanted && !s.stillWanted()) cancelScheduled(s.key);
    else if (s.at <= now) void fireScheduled(s.key);
  }
}

export function scheduleAtReset(start: Omit<LimitSchedule, "waits">): LimitSchedule {
  const stored: LimitSchedule = { ...start, waits: 0 };
  setList([...useLimitSchedules.getState().list.filter((s) => s.key !== start.key), stored]);
  arm(start.key, start.at);
  return stored;
}

export function cancelScheduled(key: string): void {
  clearTimeout(timers.get(key));
  timers.delete(key);
  const list = useLimitSchedules.getState().list;
  if (list.some((s) => s.key === key)) setList(list.filter((s) => s.key !== key));
}

export function startScheduledNow(key: string): void {
  const s = scheduleOf(key);
  if (!s) return;
  cancelScheduled(key);
  void runAction(s);
}

async function runAction(s: LimitSchedule): Promise<void> {
  try {
    await s.run();
  } catch (e) {
    toast.push({ kind: "error", title: `Couldn't start ${s.label}`, body: errorText(e), duration: 10_000 });
  }
}

const limitName = (window: string | null) => (window ? windowName(window).long : "limit");

export async function fireScheduled(key: string): Promise<void> {
  const s = scheduleOf(key);
  if (!s || firing.has(key)) return;
  if (s.at > Date.now()) return arm(key, s.at);
  if (s.stillWanted && !s.stillWanted()) return cancelScheduled(key);
  firing.add(key);
  try {
    await refreshLiveUsage(s.workspaceId).catch(() => undefined);
    if (s.stillWanted && !s.stillWanted()) return cancelScheduled(key);
    const now = Date.now();
    const { byWorkspace, hits } = limitsStore.getState();
    const verdict = limitVerdict(byWorkspace[s.workspaceId], hits[s.workspaceId], now);
    const due = verdict.kind === "reached" ? dueTime(verdict.resetsAt, now) : null;
    if (scheduleOf(key) !== s) return;
    if (due != null && s.waits < MAX_WAITS) {
      const moved: LimitSchedule = { ...s, at: due, waits: s.waits + 1 };
      setList(useLimitSchedules.getState().list.map((x) => (x.key === key ? moved : x)));
      arm(key, due);
      toast.push({ kind: "info", title: "Still at a limit", body: `${s.label} waits until ${clock(due, now)}, when that one resets.`, duration: 10_000 });
      return;
    }
    cancelScheduled(key);
    await runAction(s);
  } finally {
    firing.delete(key);
  }
}

/** The toast that tells the user a start waits for a reset, with a way to cancel it. */
export function toldScheduled(s: LimitSchedule, title: string): void {
  toast.push({
    kind: "info",
    title,
    body: `${s.label} — when the ${limitName(s.window)} resets, on this workspace's Claude account.`,
    duration: 8_000,
    action: { label: "Cancel", run: () => cancelScheduled(s.key) },
  });
}

/** After a restart: the starts that were waiting are gone; say which, once. */
export function announceDroppedSchedules(): void {
  let labels: string[] = [];
  try {
    const raw = readRaw(SCHEDULES_KEY);
    removeKey(SCHEDULES_KEY);
    const list: unknown = raw ? JSON.parse(raw) : [];
    if (Array.isArray(list)) {
      labels = list.map((e) => (e && typeof e === "object" ? (e as { label?: unknown }).label : null)).filter((l): l is string => typeof l === "string" && l !== "").map((l) => l.slice(0, 120));
    }
  } catch {
    labels = [];
  }
  if (!labels.length) return;
  const one = labels.length === 1;
  setTimeout(
    () =>
      toast.push({
        kind: "info",
        title: one ? "A start waiting for a limit to reset was dropped" : `${labels.length} starts waiting for a limit to reset were dropped`,
        body: `Caldrow was closed before then — ${labels.join(", ")}. Start ${one ? "it" : "them"} again when you're ready.`,
        duration: 15_000,
      }),
    1_500,
  );
}

// ---- The limit gate before work is handed to Claude.

export interface GateQuestion {
  title: string;
  message: string;
  /** The due time of the later choice, when there is one. */
  due: number | null;
  laterLabel: string | null;
  nowLabel: string;
  /** Whether the later choice is offered first. */
  laterFirst: boolean;
}

const capitalised = (s: string) => s.charAt(0).toUpperCase() + s.slice(1);

/** What to ask before starting `what` under this verdict; null to start at once. */
export function gateQuestion(verdict: LimitVerdict, what: string, now: number): GateQuestion | null {
  if (verdict.kind === "ok") return null;
  const due = dueTime(verdict.resetsAt, now);
  if (verdict.kind === "near" && due == null) return null;
  const name = windowName(verdict.window, verdict.kind === "reached" ? verdict.model : undefined).long;
  const reset = verdict.resetsAt != null && verdict.resetsAt * 1000 > now ? verdict.resetsAt * 1000 : null;
  const when = reset != null ? `${resetPhrase(reset, now)} (in ${chatDuration((reset - now) / 60_000)})` : null;
  const laterLabel = due != null ? `Start when the limit resets (${clock(due, now)})` : null;
  if (verdict.kind === "reached") {
    return {
      title: `${capitalised(name)} reached`,
      message: `This workspace's Claude account is at its ${name}, so Claude can't take on ${what} until it resets${when ? ` ${when}` : ""}.${due != null ? " Caldrow can start it then, on the same account." : ""}`,
      due,
      laterLabel,
      nowLabel: "Start anyway",
      laterFirst: true,
    };
  }
  const pct = Math.min(100, Math.round(verdict.pct));
  return {
    title: `${capitalised(name)} at ${pct}%`,
    message: `This workspace's Claude account has used ${pct}% of its ${name}, and ${what} may stop partway.${when ? ` It resets ${when}.` : ""}`,
    due,
    laterLabel,
    nowLabel: "Start now",
    laterFirst: false,
  };
}

export interface GateRequest {
  workspaceId: string;
  what: string;
  label: string;
  scheduleKey: string;
  start: (atReset: boolean) => void | Promise<void>;
}

/** Before work goes to Claude: start now, or, at or near a limit, ask whether to start at the reset. */
export async function gateLimitStart(req: GateRequest): Promise<"now" | "later" | "cancel"> {
  const startNow = async () => {
    await req.start(false);
    return "now" as const;
  };
  const { noLimits, byWorkspace } = limitsStore.getState();
  if (noLimits[req.workspaceId]) return startNow();
  if (!byWorkspace[req.workspaceId]) {
    const fresh = refreshIfStale(req.workspaceId, false);
    if (fresh) await Promise.race([fresh.catch(() => undefined), new Promise((r) => setTimeout(r, GATE_WAIT_MS))]);
  }
  const now = Date.now();
  const state = limitsStore.getState();
  const verdict = limitVerdict(state.byWorkspace[req.workspaceId], state.hits[req.workspaceId], now);
  const q = gateQuestion(verdict, req.what, now);
  if (!q) return startNow();
  let choice: "now" | "later" | "cancel";
  const items = windowLines(limitsStore.getState().byWorkspace[req.workspaceId], now).map((l) => l.text);
  if (q.laterLabel) {
    const [first, second] = q.laterFirst ? [q.laterLabel, q.nowLabel] : [q.nowLabel, q.laterLabel];
    const a = await ask({ title: q.title, message: q.message, items, confirmLabel: first, altLabel: second });
    const firstIs = q.laterFirst ? "later" : "now";
    const secondIs = q.laterFirst ? "now" : "later";
    choice = a === "confirm" ? firstIs : a === "alt" ? secondIs : "cancel";
  } else {
    choice = (await confirm({ title: q.title, message: q.message, items, confirmLabel: q.nowLabel })) ? "now" : "cancel";
  }
  if (choice === "cancel") return "cancel";
  const due = choice === "later" ? dueTime(verdict.kind === "ok" ? null : verdict.resetsAt) : null;
  if (due == null) return startNow();
  const s = scheduleAtReset({
    key: req.scheduleKey,
    workspaceId: req.workspaceId,
    label: req.label,
    window: verdict.kind === "ok" ? null : verdict.window,
    at: due,
    run: () => req.start(true),
  });
  toldScheduled(s, `Starts ${resetPhrase(due, Date.now())}`);
  return "later";
}

/** Forgets every waiting start and timer (tests). */
export function resetLimitSchedules(): void {
  for (const t of timers.values()) clearTimeout(t);
  timers.clear();
  firing.clear();
  setList([]);
}
