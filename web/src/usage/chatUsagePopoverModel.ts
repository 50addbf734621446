// What the usage popover of a chat says: each limit row's forecast in words and tones, the
// per-model rows, extra usage, the chat's context and its spend. Pure; the popover draws them.
import type { ExtraUsage, ModelWindow } from "./limitsStore";
import type { Pace } from "./pace";
import { forecastLimit } from "./pace";
import { chatDuration, resetPhrase } from "./chatUsage";
import type { ChatSpendRecord } from "./spend";
import { spendMoney } from "./spend";
import { readRaw, writeRaw } from "../lib/storage";

export type Tone = "is-bad" | "is-warn" | "is-ok";

export const LEGEND_KEY = "caldrow.usageLegendSeen.v1";

/** Tokens in the popover: "1.3M", "12M", "2M", "12k", "950". */
export function popoverTokens(n: number): string {
  if (n >= 1_000_000) {
    const m = n / 1_000_000;
    return `${Number.isInteger(m) || m >= 10 ? Math.round(m) : m.toFixed(1)}M`;
  }
  if (n >= 1_000) return `${Math.round(n / 1_000)}k`;
  return String(Math.round(n));
}

/** Ages in the popover: "just now", "42s ago", "3 min ago", "2 h ago". */
export function popoverAge(seconds: number): string {
  const s = Math.max(0, Math.floor(seconds));
  if (s < 10) return "just now";
  if (s < 60) return `${s}s ago`;
  if (s < 5400) return `${Math.round(s / 60)} min ago`;
  return `${Math.round(s / 3600)} h ago`;
}

const toneOfPct = (pct: number): Tone => (pct > 90 ? "is-bad" : pct >= 80 ? "is-warn" : "is-ok");

/** "<n>% an hour", or for windows over a day "<n>% a day"; at least 1. */
export function rateText(perHour: number, hours: number): string {
  return hours > 24 ? `${Math.max(1, Math.round(perHour * 24))}% a day` : `${Math.max(1, Math.round(perHour))}% an hour`;
}

export interface LimitRow {
  label: string;
  pct: number;
  tone: Tone;
  text: string;
  expected: number | null;
  tooltip: string;
}

/** One limit of the chat's sign-in, with where it will stand at the reset at the current pace. */
export function limitRow(label: string, percent: number, resetsAt: number | null, hours: number, pace: Pace | null, now: number): LimitRow {
  const f = forecastLimit(percent, resetsAt, pace, now, { windowHours: hours, prefer: hours > 24 ? "window" : "recent" });
  const pct = Math.round(f.pct);
  const ahead = resetsAt != null && resetsAt * 1000 > now;
  const resetSentence = ahead ? `Resets ${resetPhrase(resetsAt * 1000, now)} (in ${chatDuration((resetsAt * 1000 - now) / 60_000)})` : null;
  const withReset = (rest: string) => (resetSentence ? `${resetSentence}. ${rest}` : rest).trim();
  const paceSentence = !f.idle && f.rate != null ? `Your pace: about ${rateText(f.rate, hours)}.` : null;
  let leftOver: string | null = null;
  if (f.minutesToReset != null && f.budgetPerHour != null) {
    leftOver =
      f.minutesToReset <= (hours > 24 ? 1440 : 60)
        ? `${Math.round(100 - f.pct)}% is left for the last ${chatDuration(f.minutesToReset)}.`
        : `You could use up to ${rateText(f.budgetPerHour, hours)} and still last until the reset.`;
  }
  const join = (...parts: (string | null)[]) => parts.filter(Boolean).join(" ");
  if (f.pct >= 99.5) {
    return { label, pct, tone: "is-bad", text: join("You've reached this limit.", resetSentence && `${resetSentence}.`), expected: 100, tooltip: "" };
  }
  if (f.runsOut) {
    const before = ahead ? `, before it resets ${resetPhrase(resetsAt * 1000, now)}` : "";
    const budget = f.budgetPerHour != null ? `To last until the reset, keep it under ${rateText(f.budgetPerHour, hours)}.` : null;
    return {
      label,
      pct,
      tone: "is-bad",
      text: `At your pace you'll hit the limit in about ${chatDuration(f.minutesToEmpty ?? 0)}${before}.`,
      expected: 100,
      tooltip: join(paceSentence, budget),
    };
  }
  if (f.measuring || f.pctAtReset == null) {
    return { label, pct, tone: toneOfPct(f.pct), text: withReset(f.measuring ? "A forecast appears after a few minutes of use." : ""), expected: null, tooltip: leftOver ?? "" };
  }
  const at = Math.round(f.pctAtReset);
  const verdict = f.idle
    ? `Little use lately — you'll stay around ${pct}%.`
    : `At your pace you'll end around ${at}% — ${f.pctAtReset < 50 ? "plenty left" : f.pctAtReset < 80 ? "well within the limit" : "close to the limit"}.`;
  return {
    label,
    pct,
    tone: f.pct > 90 ? "is-bad" : f.pct >= 80 || f.pctAtReset >= 80 ? "is-warn" : "is-ok",
    text: withReset(verdict),
    expected: f.pctAtReset,
    tooltip: join(paceSentence, leftOver),
  };
}

export interface ModelRow {
  name: string;
  pct: number;
  tone: Tone;
  tooltip: string | null;
}

export interface Measured {
  pct: number | null;
  resetsAt: number | null;
}

/** "By model · weekly": Sonnet and Opus when known, then the live per-model windows not yet listed. */
export function modelRows(sonnet: Measured, opus: Measured, scoped: ModelWindow[] | undefined, now: number): ModelRow[] {
  const row = (name: string, pct: number, resetsAt: number | null): ModelRow => ({
    name,
    pct: Math.round(Math.min(100, Math.max(0, pct))),
    tone: toneOfPct(pct),
    tooltip: resetsAt != null && resetsAt * 1000 > now ? `Resets ${resetPhrase(resetsAt * 1000, now)} (in ${chatDuration((resetsAt * 1000 - now) / 60_000)})` : null,
  });
  const rows: ModelRow[] = [];
  if (sonnet.pct != null) rows.push(row("Sonnet", sonnet.pct, sonnet.resetsAt));
  if (opus.pct != null) rows.push(row("Opus", opus.pct, opus.resetsAt));
  for (const m of scoped ?? []) {
    if (m.utilization == null || rows.some((r) => r.name.toLowerCase() === m.name.toLowerCase())) continue;
    rows.push(row(m.name, m.utilization, m.resets_at ? Math.floor(Date.parse(m.resets_at) / 1000) : null));
  }
  return rows;
}

/** Credits (cents) as money of the record's currency, in the user's locale. */
export function creditMoney(credits: number, currency: string | null): string {
  const amount = credits / 100;
  const code = currency || "USD";
  try {
    return new Intl.NumberFormat(undefined, { style: "currency", currency: code }).format(amount);
  } catch {
    return `${amount.toFixed(2)} ${code}`;
  }
}

/** Extra usage when it is on: a bar and a line with a monthly limit, else a line alone. */
export function extraUsageView(extra: ExtraUsage | null | undefined): { bar: number | null; line: string } | null {
  if (!extra || extra.is_enabled !== true) return null;
  const used = extra.used_credits ?? 0;
  if (extra.monthly_limit != null && extra.monthly_limit > 0) {
    const pct = extra.utilization ?? (used / extra.monthly_limit) * 100;
    return { bar: Math.min(100, Math.max(0, pct)), line: `${creditMoney(used, extra.currency)} of ${creditMoney(extra.monthly_limit, extra.currency)} this month` };
  }
  return { bar: null, line: used > 0 ? `Extra usage: on · ${creditMoney(used, extra.currency)} spent this month` : "Extra usage: on" };
}

const FILLS = "when it fills up, Claude summarizes older messages to keep going.";

/** The chat's context line: "12k of 200k tokens — when it fills up, …", or the sentence alone. */
export function contextLine(tokens: { used: number; max: number | null } | null | undefined): string {
  if (!tokens) return FILLS.charAt(0).toUpperCase() + FILLS.slice(1);
  return `${popoverTokens(tokens.used)}${tokens.max ? ` of ${popoverTokens(tokens.max)}` : ""} tokens — ${FILLS}`;
}

export interface SpendView {
  money: string | null;
  line: string;
  note: string;
}

/** "Used so far" of a chat: its money at API prices, tokens and turns, and what that money means here. */
export function spendView(r: ChatSpendRecord, billedByUse: boolean): SpendView {
  const total = r.input + r.output + r.cacheRead + r.cacheWrite;
  const reread = r.cacheRead > 0 && r.cacheRead * 2 >= total ? ` · ${popoverTokens(r.cacheRead)} re-read from the prompt cache` : "";
  return {
    money: r.usd > 0 ? spendMoney(r.usd) : null,
    line: `${popoverTokens(total)} ${total === 1 ? "token" : "tokens"} over ${r.turns} ${r.turns === 1 ? "turn" : "turns"}${reread}`,
    note: billedByUse ? "At API prices — this sign-in is billed by use." : "At API prices — subscription plans aren't billed per token.",
  };
}

/** The legend shows in the first popover with a forecast bar; showing it once is enough. */
export function takeLegend(rows: LimitRow[]): boolean {
  if (!rows.some((r) => r.expected != null)) return false;
  if (readRaw(LEGEND_KEY) === "1") return false;
  writeRaw(LEGEND_KEY, "1");
  return true;
}
