// The agent's plan limits per workspace, shared by the chat view, the task board and the usage
// views: live numbers (asked of the agent), rate-limit events and limit notices of running chats,
// and the judgements the views make of them.
import { create } from "zustand";
import { errorText } from "../ipc/errors";
import { usageCommands } from "./usageCommands";

export interface LimitWindow {
  utilization: number | null;
  resets_at: string | null;
}

export interface ExtraUsage {
  is_enabled: boolean | null;
  monthly_limit: number | null;
  used_credits: number | null;
  utilization: number | null;
  currency: string | null;
}

export interface ModelWindow {
  name: string;
  utilization: number | null;
  resets_at: string | null;
}

export const WINDOWS = ["five_hour", "seven_day", "seven_day_opus", "seven_day_sonnet"] as const;
export type WindowId = (typeof WINDOWS)[number];

export interface LiveUsage {
  five_hour: LimitWindow | null;
  seven_day: LimitWindow | null;
  seven_day_opus: LimitWindow | null;
  seven_day_sonnet: LimitWindow | null;
  extra_usage: ExtraUsage | null;
  model_scoped?: ModelWindow[];
  fetched_at: number;
  org_id: string;
  source: string;
}

export type HitWindow = WindowId | "seven_day_overage_included" | "overage" | null;

export interface LimitHit {
  window: HitWindow;
  model?: string;
  resetsAt: number | null;
  overage?: { status: unknown; reason: unknown; using: boolean };
  replayed?: boolean;
  at: number;
}

export type UsageAnswer =
  | { kind: "ok"; usage: LiveUsage; plan: string | null }
  | { kind: "no-limits"; plan: string | null }
  | { kind: "unavailable" }
  | { kind: "unknown" };

export const UNAVAILABLE_ERROR = "Claude couldn't read the usage numbers just now — try Refresh in a few minutes.";
export const UNKNOWN_ERROR = "Claude answered in a way Caldrow doesn't understand yet — update Caldrow, then Refresh.";
export const GENERIC_ERROR = "Couldn't get the usage numbers right now — try Refresh in a bit.";

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);
const finite = (v: unknown): number | null => (typeof v === "number" && Number.isFinite(v) ? v : null);

function readReset(v: unknown): string | null {
  if (typeof v === "string" && !Number.isNaN(Date.parse(v))) return v;
  if (typeof v === "number" && Number.isFinite(v) && v > 0) return new Date(v * 1000).toISOString();
  return null;
}

function readWindow(v: unknown): LimitWindow | null {
  if (!isObject(v)) return null;
  const utilization = finite(v.utilization);
  const resets_at = readReset(v.resets_at);
  return utilization == null && resets_at == null ? null : { utilization, resets_at };
}

function readExtra(v: unknown): ExtraUsage | null {
  if (!isObject(v)) return null;
  const extra: ExtraUsage = {
    is_enabled: typeof v.is_enabled === "boolean" ? v.is_enabled : null,
    monthly_limit: finite(v.monthly_limit),
    used_credits: finite(v.used_credits),
    utilization: finite(v.utilization),
    currency: typeof v.currency === "string" ? v.currency.slice(0, 8) : null,
  };
  const none = extra.is_enabled == null && extra.monthly_limit == null && extra.used_credits == null && extra.utilization == null;
  return none ? null : extra;
}

export function emptyUsage(nowSeconds: number): LiveUsage {
  return { five_hour: null, seven_day: null, seven_day_opus: null, seven_day_sonnet: null, extra_usage: null, fetched_at: nowSeconds, org_id: "", source: "claude" };
}

export function parseUsageAnswer(answer: unknown, fetchedAt: number): UsageAnswer {
  if (!isObject(answer)) return { kind: "unknown" };
  const plan = typeof answer.subscription_type === "string" ? answer.subscription_type : null;
  const r = answer.rate_limits;
  if (!isObject(r)) {
    if (answer.rate_limits_available === false) return { kind: "no-limits", plan };
    return "rate_limits" in answer ? { kind: "unavailable" } : { kind: "unknown" };
  }
  const usage = emptyUsage(fetchedAt);
  for (const w of WINDOWS) usage[w] = readWindow(r[w]);
  usage.extra_usage = readExtra(r.extra_usage);
  if (Array.isArray(r.model_scoped)) {
    const models: ModelWindow[] = [];
    for (const item of r.model_scoped) {
      if (models.length >= 6) break;
      if (!isObject(item) || typeof item.display_name !== "string") continue;
      const name = item.display_name.trim().slice(0, 40);
      const window = readWindow(item);
      if (name && window) models.push({ name, ...window });
    }
    if (models.length) usage.model_scoped = models;
  }
  const any = WINDOWS.some((w) => usage[w]) || usage.extra_usage || usage.model_scoped;
  return any ? { kind: "ok", usage, plan } : { kind: "unavailable" };
}

interface LimitsState {
  byWorkspace: Record<string, LiveUsage>;
  errors: Record<string, string>;
  refreshing: Record<string, boolean>;
  noLimits: Record<string, boolean>;
  contextTokens: Record<string, { used: number; max: number | null }>;
  hits: Record<string, LimitHit>;
}

const empty = (): LimitsState => ({ byWorkspace: {}, errors: {}, refreshing: {}, noLimits: {}, contextTokens: {}, hits: {} });

export const limitsStore = create<LimitsState>()(() => empty());

function without<T>(map: Record<string, T>, key: string): Record<string, T> {
  if (!(key in map)) return map;
  const next = { ...map };
  delete next[key];
  return next;
}

const resetMs = (w: { resets_at: string | null } | null): number | null => (w?.resets_at ? Date.parse(w.resets_at) : null);

export function setLiveUsage(workspaceId: string, usage: LiveUsage, source: string): void {
  limitsStore.setState((s) => {
    const stored = { ...usage, source };
    let hits = s.hits;
    const hit = s.hits[workspaceId];
    if (hit && hit.window && (WINDOWS as readonly string[]).includes(hit.window)) {
      const pct = stored[hit.window as WindowId]?.utilization;
      if (pct != null && pct < 99.5) hits = without(hits, workspaceId);
    }
    return {
      byWorkspace: { ...s.byWorkspace, [workspaceId]: stored },
      errors: without(s.errors, workspaceId),
      noLimits: without(s.noLimits, workspaceId),
      hits,
    };
  });
}

export function setNoLimits(workspaceId: string): void {
  limitsStore.setState((s) => ({ noLimits: { ...s.noLimits, [workspaceId]: true }, errors: without(s.errors, workspaceId) }));
}

export function setRefreshError(workspaceId: string, error?: string | null): void {
  limitsStore.setState((s) => ({ errors: error ? { ...s.errors, [workspaceId]: error } : without(s.errors, workspaceId) }));
}

export function setRefreshing(workspaceId: string, on: boolean): void {
  limitsStore.setState((s) => ({ refreshing: on ? { ...s.refreshing, [workspaceId]: true } : without(s.refreshing, workspaceId) }));
}

export function setContextTokens(chatId: string, used: number, max: number | null): void {
  limitsStore.setState((s) => ({ contextTokens: { ...s.contextTokens, [chatId]: { used, max } } }));
}

export function clearContextTokens(chatId: string): void {
  limitsStore.setState((s) => ({ contextTokens: without(s.contextTokens, chatId) }));
}

export function clearLimits(): void {
  limitsStore.setState(empty());
}

// ---- Rate-limit events and limit notices of running chats.

export interface RateLimitInfo {
  status?: string;
  rateLimitType?: string;
  utilization?: number | null;
  resetsAt?: number | string | null;
  unifiedWindows?: Record<string, { utilization?: number | null; resetsAt?: number | string | null }>;
  isUsingOverage?: boolean;
  overageInUse?: boolean;
  overageStatus?: unknown;
  overageDisabledReason?: unknown;
}

export function applyRateLimitEvent(workspaceId: string, info: RateLimitInfo, now = Date.now()): void {
  const stored = limitsStore.getState().byWorkspace[workspaceId];
  const next: LiveUsage = stored ? { ...stored } : emptyUsage(Math.floor(now / 1000));
  let carriedNumber = false;
  let changed = false;
  const merge = (w: WindowId, fraction: number | null | undefined, reset: unknown) => {
    const f = finite(fraction);
    const r = readReset(reset);
    if (f == null && r == null) return;
    const old = next[w];
    const oldReset = resetMs(old);
    const newReset = r ? Date.parse(r) : null;
    const expired = (oldReset != null && oldReset <= now) || (oldReset != null && newReset != null && newReset - oldReset > 60_000);
    const window: LimitWindow = {
      utilization: f != null ? Math.max(0, f * 100) : expired ? null : (old?.utilization ?? null),
      resets_at: r ?? old?.resets_at ?? null,
    };
    if (f != null) carriedNumber = true;
    if (!old || old.utilization !== window.utilization || old.resets_at !== window.resets_at) {
      next[w] = window;
      changed = true;
    }
  };
  const unified = isObject(info.unifiedWindows) ? info.unifiedWindows : {};
  for (const w of ["five_hour", "seven_day"] as const) {
    const u = unified[w];
    if (isObject(u)) merge(w, u.utilization, u.resetsAt);
  }
  const type = info.rateLimitType;
  if (type && (WINDOWS as readonly string[]).includes(type)) {
    let f = finite(info.utilization);
    if (info.status === "rejected") f = Math.max(f ?? 0, 1);
    merge(type as WindowId, f, info.resetsAt);
  }
  if (carriedNumber) {
    next.fetched_at = Math.floor(now / 1000);
    next.source = "claude";
  }
  if (carriedNumber || (changed && stored)) {
    limitsStore.setState((s) => ({ byWorkspace: { ...s.byWorkspace, [workspaceId]: next }, errors: without(s.errors, workspaceId) }));
  }
  if (info.status === "rejected" && info.isUsingOverage !== true) {
    const hasOverage = info.overageStatus !== undefined || info.overageDisabledReason !== undefined || info.overageInUse !== undefined || info.isUsingOverage !== undefined;
    const reset = typeof info.resetsAt === "number" && info.resetsAt > 0 ? Math.floor(info.resetsAt) : null;
    const hit: LimitHit = { window: (type as HitWindow) ?? null, resetsAt: reset, at: now };
    if (hasOverage) hit.overage = { status: info.overageStatus, reason: info.overageDisabledReason, using: info.overageInUse === true };
    limitsStore.setState((s) => ({ hits: { ...s.hits, [workspaceId]: hit } }));
  } else if (info.status === "allowed" || info.status === "allowed_warning") {
    limitsStore.setState((s) => ({ hits: without(s.hits, workspaceId) }));
  }
}

/** The fields every kind of limit hit shares. */
interface HitFields {
  window: string | null;
  resetsAt: number | null;
  model?: string;
  overage?: unknown;
  replayed?: boolean;
}

/** A's values win and B fills what A lacks; hits of two different known windows do not merge. */
export function combineHits<T extends HitFields>(a: T | null, b: T | null): T | null {
  if (!a) return b;
  if (!b || (a.window && b.window && a.window !== b.window)) return a;
  const out: T = { ...a, window: a.window ?? b.window, resetsAt: a.resetsAt ?? b.resetsAt };
  const model = a.model ?? b.model;
  if (model) out.model = model;
  const overage = a.overage ?? b.overage;
  if (overage) out.overage = overage;
  if (a.replayed || b.replayed) out.replayed = true;
  return out;
}

export function recordLimitHit(workspaceId: string, hit: LimitHit, now = Date.now()): void {
  if (hit.replayed) return;
  const stored = limitsStore.getState().hits[workspaceId] ?? null;
  const merged = stored && (!hit.window || stored.window === hit.window) ? combineHits(hit, stored)! : hit;
  applyRateLimitEvent(workspaceId, { status: "rejected", rateLimitType: merged.window ?? undefined, resetsAt: merged.resetsAt }, now);
  limitsStore.setState((s) => ({ hits: { ...s.hits, [workspaceId]: { ...merged, at: now } } }));
}

// ---- Judgements.

export interface WindowState {
  id: string;
  pct: number;
  resetsAt: number | null; // Unix seconds
  reached: boolean;
  near: boolean;
}

export function limitWindows(usage: LiveUsage | null | undefined, now = Date.now()): WindowState[] {
  if (!usage) return [];
  const fresh = now - usage.fetched_at * 1000 < 5 * 3600_000;
  const out: WindowState[] = [];
  const add = (id: string, w: LimitWindow | null | undefined) => {
    const u = finite(w?.utilization);
    if (u == null || !w) return;
    const reset = resetMs(w);
    if (reset != null && reset <= now) return;
    const pct = Math.max(0, u);
    out.push({ id, pct, resetsAt: reset == null ? null : Math.floor(reset / 1000), reached: pct >= 99.5 && (reset != null || fresh), near: pct > 90 });
  };
  for (const w of WINDOWS) add(w, usage[w]);
  for (const m of usage.model_scoped ?? []) {
    const lower = m.name.toLowerCase();
    if ((lower === "opus" && usage.seven_day_opus) || (lower === "sonnet" && usage.seven_day_sonnet)) continue;
    add(`model:${m.name}`, m);
  }
  return out;
}

export function mostPressingWindow(windows: WindowState[]): WindowState | null {
  const rank = (w: WindowState) => (w.reached ? 2 : w.near ? 1 : 0);
  let best: WindowState | null = null;
  for (const w of windows) {
    if (!best || rank(w) > rank(best)) {
      best = w;
      continue;
    }
    if (rank(w) < rank(best)) continue;
    if (rank(w) === 2) {
      if ((w.resetsAt ?? 0) > (best.resetsAt ?? 0)) best = w;
    } else if (rank(w) === 1) {
      if (w.pct > best.pct || (w.pct === best.pct && w.id === "five_hour")) best = w;
    } else if (best.id !== "five_hour" && (w.id === "five_hour" || w.pct > best.pct)) {
      best = w;
    }
  }
  return best;
}

export interface CurrentHit {
  window: string | null;
  model?: string;
  resetsAt: number | null;
  overage?: LimitHit["overage"];
}

export function currentLimitHit(usage: LiveUsage | null | undefined, hit: LimitHit | null | undefined, now = Date.now()): CurrentHit | null {
  const entries: CurrentHit[] = limitWindows(usage, now)
    .filter((w) => w.reached)
    .map((w) => ({ window: w.id, resetsAt: w.resetsAt }));
  const valid = hit && (hit.resetsAt != null ? hit.resetsAt * 1000 > now : now - hit.at < 60 * 60_000);
  if (hit && valid) {
    const found = entries.find((e) => e.window === hit.window);
    const update: CurrentHit = { window: hit.window, resetsAt: hit.resetsAt ?? found?.resetsAt ?? null };
    if (hit.model) update.model = hit.model;
    if (hit.overage) update.overage = hit.overage;
    if (found) Object.assign(found, update);
    else entries.push(update);
  }
  if (!entries.length) return null;
  const main = entries.filter((e) => e.window == null || e.window === "five_hour" || e.window === "seven_day");
  const pool = main.length ? main : entries;
  return pool.reduce((a, b) => ((b.resetsAt ?? 0) > (a.resetsAt ?? 0) ? b : a));
}

export type LimitVerdict =
  | { kind: "reached"; window: string | null; model?: string; resetsAt: number | null; pct: number | null }
  | { kind: "near"; window: string; pct: number; resetsAt: number | null }
  | { kind: "ok" };

export function limitVerdict(usage: LiveUsage | null | undefined, hit: LimitHit | null | undefined, now = Date.now()): LimitVerdict {
  const windows = limitWindows(usage, now);
  const current = currentLimitHit(usage, hit, now);
  if (current) {
    const pct = windows.find((w) => w.id === current.window)?.pct ?? null;
    return { kind: "reached", window: current.window, model: current.model, resetsAt: current.resetsAt, pct };
  }
  const five = windows.find((w) => w.id === "five_hour");
  if (five && five.pct >= 80) return { kind: "near", window: "five_hour", pct: five.pct, resetsAt: five.resetsAt };
  const other = windows.filter((w) => w.id !== "five_hour" && w.pct >= 90).sort((a, b) => b.pct - a.pct)[0];
  if (other) return { kind: "near", window: other.id, pct: other.pct, resetsAt: other.resetsAt };
  return { kind: "ok" };
}

// ---- Refreshing.

const pending = new Map<string, Promise<void>>();

/** A running chat of the workspace to ask first; the chat view registers it. */
export type RunningChatAsk = (workspaceId: string) => Promise<{ kind: "no-chat" } | { kind: "failed"; error: string } | { kind: "answer"; answer: unknown }>;
let askRunningChat: RunningChatAsk = async () => ({ kind: "no-chat" });
export function setRunningChatAsk(ask: RunningChatAsk): void {
  askRunningChat = ask;
}

function storeAnswer(workspaceId: string, parsed: UsageAnswer): void {
  if (parsed.kind === "ok") setLiveUsage(workspaceId, parsed.usage, "claude");
  else if (parsed.kind === "no-limits") setNoLimits(workspaceId);
  else setRefreshError(workspaceId, parsed.kind === "unavailable" ? UNAVAILABLE_ERROR : UNKNOWN_ERROR);
}

/** The sentence shown for a failed live-usage command: its own when it reads as one. */
export function liveUsageErrorSentence(error: string): string {
  const text = error.trim();
  if (!text || text.length > 240 || /[{}<>]/.test(text) || /HTTP ?\d{3} —/.test(text) || text.includes("Error:")) {
    return GENERIC_ERROR;
  }
  return text;
}

export function refreshLiveUsage(workspaceId: string): Promise<void> {
  const running = pending.get(workspaceId);
  if (running) return running;
  const run = (async () => {
    setRefreshing(workspaceId, true);
    try {
      const chat = await askRunningChat(workspaceId);
      if (chat.kind === "answer") {
        storeAnswer(workspaceId, parseUsageAnswer(chat.answer, Math.floor(Date.now() / 1000)));
        return;
      }
      if (chat.kind === "failed") console.warn(`[Caldrow] get_usage failed for ${workspaceId}, asking a Claude of its own:`, chat.error);
      try {
        const reply = await usageCommands.liveUsage(workspaceId);
        storeAnswer(workspaceId, parseUsageAnswer(reply.answer, reply.fetchedAt ?? 0));
      } catch (e) {
        const text = errorText(e);
        console.warn(`[Caldrow] claude_live_usage failed for ${workspaceId}:`, text);
        setRefreshError(workspaceId, liveUsageErrorSentence(text));
      }
    } finally {
      setRefreshing(workspaceId, false);
      pending.delete(workspaceId);
    }
  })();
  pending.set(workspaceId, run);
  return run;
}

export function refreshIfStale(workspaceId: string, chatRunning: boolean, now = Date.now()): Promise<void> | null {
  const usage = limitsStore.getState().byWorkspace[workspaceId];
  const age = usage ? now - usage.fetched_at * 1000 : Infinity;
  if (age >= (chatRunning ? 30_000 : 300_000)) return refreshLiveUsage(workspaceId);
  return null;
}
