// How fast the 5-hour and weekly windows fill: samples of their percent over time (kept across
// restarts), the pace they give, and the forecast of whether a window lasts until its reset.
import { readJson, writeJson } from "../lib/storage";

const STORAGE_KEY = "caldrow.burn.v1";
const HISTORY_MS = 10_800_000;
const MAX_SAMPLES = 200;
const PACE_WINDOW_MS = 5_400_000;
const MIN_SPAN_MS = 480_000;
const MIN_RATE = 0.5;
const RESTART_DROP = 5;
const REPEAT_MS = 300_000;

type Sample = [number, number];
let samples: Record<string, Sample[]> | null = null;

function load(): Record<string, Sample[]> {
  if (samples) return samples;
  const raw = readJson(STORAGE_KEY);
  samples = {};
  if (raw && typeof raw === "object" && !Array.isArray(raw)) {
    for (const [key, list] of Object.entries(raw as Record<string, unknown>)) {
      if (!Array.isArray(list)) continue;
      samples[key] = list.filter(
        (s): s is Sample => Array.isArray(s) && s.length === 2 && Number.isFinite(s[0]) && Number.isFinite(s[1]),
      );
    }
  }
  return samples;
}

/** Forgets the samples in memory so the next use reads storage again (tests). */
export function resetPaceSamples(): void {
  samples = null;
}

export function recordPaceSample(key: string, pct: number, now: number): void {
  if (!Number.isFinite(pct) || pct < 0 || pct > 100) return;
  const all = load();
  let list = all[key] ?? [];
  const last = list[list.length - 1];
  if (last) {
    if (pct < last[1] - RESTART_DROP) list = [];
    else if (pct === last[1] && now - last[0] < REPEAT_MS) return;
  }
  list = [...list, [now, pct] as Sample].filter(([t]) => now - t <= HISTORY_MS).slice(-MAX_SAMPLES);
  all[key] = list;
  writeJson(STORAGE_KEY, all);
}

export interface Pace {
  rate: number; // percentage points per hour
  minutesToLimit: number | null;
  lastsToReset: boolean | null;
}

export function paceFromSamples(key: string, pct: number, resetsAt: number | null, now: number): Pace | null {
  const recent = (load()[key] ?? []).filter(([t]) => now - t <= PACE_WINDOW_MS);
  if (recent.length < 2) return null;
  const [t0, p0] = recent[0];
  const [t1, p1] = recent[recent.length - 1];
  if (t1 - t0 < MIN_SPAN_MS) return null;
  const rate = ((p1 - p0) / (t1 - t0)) * 3_600_000;
  if (rate < MIN_RATE) return { rate, minutesToLimit: null, lastsToReset: true };
  const minutesToLimit = Math.max(0, ((100 - pct) / rate) * 60);
  const lastsToReset = resetsAt == null ? null : (resetsAt * 1000 - now) / 60_000 <= minutesToLimit;
  return { rate, minutesToLimit, lastsToReset };
}

export interface Forecast {
  measuring: boolean;
  pct: number;
  minutesToReset: number | null;
  budgetPerHour: number | null;
  rate: number | null;
  basis: "window" | "recent" | null;
  idle: boolean;
  runsOut: boolean;
  minutesToEmpty: number | null;
  pctAtReset: number | null;
}

export interface ForecastOptions {
  windowHours?: number;
  prefer?: "window" | "recent";
}

export function forecastLimit(
  percent: number,
  resetsAt: number | null,
  pace: Pace | null,
  now: number,
  options: ForecastOptions = {},
): Forecast {
  const pct = Math.min(100, Math.max(0, percent));
  const minutesToReset = resetsAt == null ? null : Math.max(0, resetsAt * 1000 - now) / 60_000;
  const budgetPerHour = minutesToReset != null && minutesToReset > 1 ? (100 - pct) / (minutesToReset / 60) : null;
  const recentRate = pace ? Math.max(0, pace.rate) : null;
  const elapsed = options.windowHours != null && minutesToReset != null ? options.windowHours - minutesToReset / 60 : null;
  const windowRate = elapsed != null && elapsed >= 0.25 ? pct / elapsed : null;
  const useWindow = windowRate != null && (options.prefer === "window" || recentRate == null);
  const rate = useWindow ? windowRate : recentRate;
  const base = { pct, minutesToReset, budgetPerHour };
  if (rate == null) {
    return { ...base, measuring: true, rate: null, basis: null, idle: false, runsOut: false, minutesToEmpty: null, pctAtReset: null };
  }
  const idle = rate < (useWindow ? 0.05 : MIN_RATE);
  const minutesToEmpty = idle ? null : ((100 - pct) / rate) * 60;
  const runsOut = minutesToEmpty != null && (minutesToReset == null || minutesToEmpty < minutesToReset);
  const pctAtReset =
    runsOut || minutesToReset == null ? null : idle ? pct : Math.min(100, pct + (minutesToReset / 60) * rate);
  return { ...base, measuring: false, rate, basis: useWindow ? "window" : "recent", idle, runsOut, minutesToEmpty, pctAtReset };
}
