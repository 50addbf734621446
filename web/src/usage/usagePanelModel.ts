// What the usage and limits panel of a chat shows besides the limit cards: the per-model weekly
// rows, the extra-usage line and the chat's context line.
import type { ExtraUsage, LiveUsage } from "./limitsStore";
import { tokens } from "./format";

export type Tone = "is-ok" | "is-warn" | "is-bad";

export const toneOf = (pct: number): Tone => (pct > 90 ? "is-bad" : pct >= 80 ? "is-warn" : "is-ok");
const shown = (pct: number) => Math.round(Math.min(100, Math.max(0, pct)));
const resetSeconds = (iso: string | null) => {
  const ms = iso ? Date.parse(iso) : NaN;
  return Number.isFinite(ms) ? Math.floor(ms / 1000) : null;
};

export interface ModelRow {
  name: string;
  pct: number;
  tone: Tone;
  resetsAt: number | null;
}

/** Sonnet and Opus (when known), then each model-scoped window whose name isn't listed yet. */
export function modelRows(usage: LiveUsage | null | undefined): ModelRow[] {
  if (!usage) return [];
  const out: ModelRow[] = [];
  const add = (name: string, pct: number | null | undefined, resets: string | null) => {
    if (pct == null || !Number.isFinite(pct) || out.some((r) => r.name.toLowerCase() === name.toLowerCase())) return;
    out.push({ name, pct: shown(pct), tone: toneOf(pct), resetsAt: resetSeconds(resets) });
  };
  add("Sonnet", usage.seven_day_sonnet?.utilization, usage.seven_day_sonnet?.resets_at ?? null);
  add("Opus", usage.seven_day_opus?.utilization, usage.seven_day_opus?.resets_at ?? null);
  for (const m of usage.model_scoped ?? []) add(m.name, m.utilization, m.resets_at);
  return out;
}

/** Credits (hundredths) as money of the currency in the user's locale; an unknown currency as "12.34 XYZ". */
export function creditMoney(credits: number, currency: string | null | undefined, locale?: string): string {
  const amount = credits / 100;
  const code = currency || "USD";
  try {
    return new Intl.NumberFormat(locale, { style: "currency", currency: code }).format(amount);
  } catch {
    return `${amount.toFixed(2)} ${code}`;
  }
}

/** The extra-usage line while it is on: with a monthly limit a bar and "<used> of <limit> this month". */
export function extraUsageLine(extra: ExtraUsage | null | undefined, locale?: string): { bar: number | null; text: string } | null {
  if (!extra?.is_enabled) return null;
  const used = extra.used_credits ?? 0;
  const limit = extra.monthly_limit;
  if (limit != null && limit > 0) {
    const pct = extra.utilization ?? (used / limit) * 100;
    return { bar: Math.min(100, Math.max(0, pct)), text: `${creditMoney(used, extra.currency, locale)} of ${creditMoney(limit, extra.currency, locale)} this month` };
  }
  return { bar: null, text: used > 0 ? `Extra usage: on · ${creditMoney(used, extra.currency, locale)} spent this month` : "Extra usage: on" };
}

const FILLS = "when it fills up, Claude summarizes older messages to keep going.";

/** The line under the chat's context bar, from its token figures when known. */
export function contextLine(figures: { used: number; max: number | null } | null | undefined): string {
  if (!figures) return FILLS[0].toUpperCase() + FILLS.slice(1);
  return `${tokens(figures.used)}${figures.max != null ? ` of ${tokens(figures.max)}` : ""} tokens — ${FILLS}`;
}
