// Codex's rate-limit windows in the forms the page reads: rate-limit events and usage answers.
import { isObj, num, str, type Json } from "../adapterKit";

export interface CodexWindow {
  usedPercent: number;
  windowDurationMins?: number;
  /** Epoch seconds. */
  resetsAt?: number;
}

export interface CodexLimits {
  primary?: CodexWindow;
  secondary?: CodexWindow;
  planType?: string | null;
  reachedType?: string | null;
}

/** Epoch seconds from a value Codex gives in seconds or, with thirteen digits, milliseconds. */
export function resetSeconds(v: unknown): number | undefined {
  const n = num(v);
  if (n === undefined || n <= 0) return undefined;
  return n > 1_000_000_000_000 ? Math.round(n / 1000) : n;
}

function readWindow(v: unknown): CodexWindow | undefined {
  if (!isObj(v)) return undefined;
  const usedPercent = num(v.usedPercent);
  if (usedPercent === undefined) return undefined;
  const w: CodexWindow = { usedPercent };
  const mins = num(v.windowDurationMins);
  if (mins !== undefined) w.windowDurationMins = mins;
  const reset = resetSeconds(v.resetsAt);
  if (reset !== undefined) w.resetsAt = reset;
  return w;
}

export function readLimits(v: unknown): CodexLimits {
  if (!isObj(v)) return {};
  const limits: CodexLimits = {};
  const primary = readWindow(v.primary);
  const secondary = readWindow(v.secondary);
  if (primary) limits.primary = primary;
  if (secondary) limits.secondary = secondary;
  if ("planType" in v) limits.planType = str(v.planType) ?? null;
  if ("rateLimitReachedType" in v) limits.reachedType = str(v.rateLimitReachedType) ?? null;
  return limits;
}

/** A newer report over the known limits: a missing window or plan keeps the old one. */
export function mergeLimits(old: CodexLimits, update: CodexLimits): CodexLimits {
  return {
    primary: update.primary ?? old.primary,
    secondary: update.secondary ?? old.secondary,
    planType: update.planType !== undefined ? update.planType : old.planType,
    reachedType: update.reachedType ?? null,
  };
}

function windowName(w: CodexWindow, fallback: string): string {
  if (w.windowDurationMins === undefined) return fallback;
  return w.windowDurationMins <= 1440 ? "five_hour" : "seven_day";
}

function windows(limits: CodexLimits): [string, CodexWindow][] {
  const out: [string, CodexWindow][] = [];
  if (limits.primary) out.push([windowName(limits.primary, "five_hour"), limits.primary]);
  if (limits.secondary) out.push([windowName(limits.secondary, "seven_day"), limits.secondary]);
  return out;
}

/** The `rate_limit_info` of a rate-limit event, or null when no window is known. */
export function rateLimitInfo(limits: CodexLimits): Json | null {
  const list = windows(limits);
  if (list.length === 0) return null;
  const unifiedWindows: Json = {};
  for (const [name, w] of list) {
    unifiedWindows[name] = { utilization: w.usedPercent / 100, ...(w.resetsAt !== undefined ? { resetsAt: w.resetsAt } : {}) };
  }
  const full = list.find(([, w]) => w.usedPercent >= 100);
  if (full) {
    const [name, w] = full;
    return {
      unifiedWindows,
      status: "rejected",
      rateLimitType: name,
      utilization: w.usedPercent / 100,
      ...(w.resetsAt !== undefined ? { resetsAt: w.resetsAt } : {}),
    };
  }
  return { unifiedWindows, status: limits.reachedType ? "rejected" : "allowed" };
}

/** The page's usage record from Codex's limits. */
export function usageAnswer(limits: CodexLimits): Json {
  const rate_limits: Json = {};
  for (const [name, w] of windows(limits)) {
    rate_limits[name] = {
      utilization: w.usedPercent,
      resets_at: w.resetsAt !== undefined ? new Date(w.resetsAt * 1000).toISOString() : null,
    };
  }
  return { subscription_type: limits.planType ?? null, rate_limits_available: true, rate_limits };
}
