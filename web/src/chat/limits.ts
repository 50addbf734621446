// Usage-limit hits as agents report them: a structured rate-limit record, an error code, or only a
// sentence in an error text. All forms become one LimitHit, worded the same way everywhere.
import type { LimitHit } from "./model";
import { isRecord } from "./protocol";
import { chatDuration, resetPhrase } from "../usage/chatUsage";
import { windowName } from "../usage/format";
import { combineHits } from "../usage/limitsStore";

const nonEmpty = (v: unknown): string | null => (typeof v === "string" && v !== "" ? v : null);

/** A hit from a `rate_limit_info` record: only a rejection that extra usage is not covering. */
export function hitFromInfo(info: unknown): LimitHit | null {
  if (!isRecord(info) || info.status !== "rejected" || info.isUsingOverage === true) return null;
  const resets = info.resetsAt;
  const overage = {
    status: nonEmpty(info.overageStatus),
    reason: nonEmpty(info.overageDisabledReason),
    using: info.isUsingOverage === true || info.overageInUse === true,
  };
  return {
    window: nonEmpty(info.rateLimitType),
    resetsAt: typeof resets === "number" && Number.isFinite(resets) && resets > 0 ? Math.floor(resets) : null,
    overage: overage.status || overage.reason || overage.using ? overage : null,
  };
}

/** The window a limit's name stands for; undefined when the name is no limit at all ("fast"). */
function windowOfName(name: string): { window: string | null; model?: string } | undefined {
  const lower = name.toLowerCase();
  if (lower === "fast") return undefined;
  if (lower === "session" || lower === "5-hour") return { window: "five_hour" };
  if (lower === "weekly") return { window: "seven_day" };
  if (lower === "opus") return { window: "seven_day_opus" };
  if (lower === "sonnet") return { window: "seven_day_sonnet" };
  if (/spend|credit|monthly/.test(lower)) return { window: "overage" };
  if (/^[A-Z][A-Za-z0-9.]{1,20}$/.test(name)) return { window: "seven_day_overage_included", model: name };
  return { window: null };
}

const MONTHS = ["jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"];
const RESET_RE =
  /resets\s+(?:(jan|feb|mar|apr|may|jun|jul|aug|sep|oct|nov|dec)[a-z]*\.?\s+(\d{1,2}),?\s*(?:(\d{4}),?\s*)?)?(\d{1,2})(?::(\d{2}))?\s?(am|pm)(?:\s*\(([^)]*)\))?/i;

function pageTimeZone(): string {
  try {
    return Intl.DateTimeFormat().resolvedOptions().timeZone;
  } catch {
    return "";
  }
}

/** The reset time a limit sentence names, in epoch seconds, read in the page's own time zone. */
export function parseResetTime(text: string, now: number): number | null {
  const m = RESET_RE.exec(text);
  if (!m) return null;
  const [, mon, day, year, hourText, minText, ampm, zone] = m;
  if (zone && zone.trim() && zone.trim() !== pageTimeZone()) return null;
  let hour = Number(hourText) % 12;
  if (ampm.toLowerCase() === "pm") hour += 12;
  const minutes = minText ? Number(minText) : 0;
  const today = new Date(now);
  let at: Date;
  if (mon) {
    const month = MONTHS.indexOf(mon.toLowerCase());
    at = new Date(year ? Number(year) : today.getFullYear(), month, Number(day), hour, minutes);
    if (!year && at.getTime() < now - 86_400_000) at.setFullYear(at.getFullYear() + 1);
  } else {
    at = new Date(today.getFullYear(), today.getMonth(), today.getDate(), hour, minutes);
    if (at.getTime() < now - 5 * 60_000) at.setDate(at.getDate() + 1);
  }
  return Math.floor(at.getTime() / 1000);
}

/** A hit named in an error sentence; the reset time is read only when `now` is given. */
export function hitFromText(raw: string, now: number | null): LimitHit | null {
  const text = raw.trim();
  if (!text) return null;
  const stamped = /usage limit reached\|(\d{9,})/i.exec(text);
  if (stamped) return { window: null, resetsAt: Number(stamped[1]) };
  let named: { window: string | null; model?: string } | undefined;
  const own = /You(?:'|’)ve (?:hit|reached) your (?:(.{1,40}?) )?limit/i.exec(text);
  if (own) {
    named = own[1] ? windowOfName(own[1].trim()) : { window: null };
    if (!named) return null;
  } else if (/^(You(?:'|’)re out of usage credits|You(?:'|’)re out of extra usage|You(?:'|’)ve hit your team(?:'|’)s shared budget)/i.test(text)) {
    named = { window: "overage" };
  } else {
    const reached = /\b(5-hour|session|weekly|opus|sonnet|usage) limit reached/i.exec(text);
    if (!reached) return null;
    named = windowOfName(reached[1]) ?? { window: null };
  }
  const hit: LimitHit = { window: named.window, resetsAt: now == null ? null : parseResetTime(text, now) };
  if (named.model) hit.model = named.model;
  return hit;
}

/** The hit of an assistant error or a result: the structured record and the sentence together. */
export function hitFromMessage(message: Record<string, unknown>, text: string, now: number | null): LimitHit | null {
  const params = message.api_error_params;
  const structured = isRecord(params) ? hitFromInfo(params.rate_limit_info) : null;
  const merged = mergeHits(structured, hitFromText(text, now));
  if (merged) return merged;
  return message.api_error === "usage_limit_reached" ? { window: null, resetsAt: null } : null;
}

/** A's values win; B fills what A lacks; hits of two different known windows do not merge. */
export function mergeHits(a: LimitHit | null, b: LimitHit | null): LimitHit | null {
  return combineHits(a, b);
}

// ---- Wording.

export interface ExtraUsageRecord {
  is_enabled: boolean | null;
  monthly_limit: number | null;
  used_credits: number | null;
  utilization: number | null;
}

const ORG_REASONS = new Set([
  "org_level_disabled",
  "org_level_disabled_until",
  "org_service_level_disabled",
  "member_level_disabled",
  "member_zero_credit_limit",
  "seat_tier_level_disabled",
  "seat_tier_zero_credit_limit",
  "group_zero_credit_limit",
]);

type ExtraKind = "on" | "out" | "org" | "off" | "topup" | null;

function extraKind(hit: LimitHit, extra: ExtraUsageRecord | null, banner: boolean): ExtraKind {
  const o = hit.overage;
  if (o && (o.using || o.status === "allowed" || o.status === "allowed_warning")) return "on";
  if (o?.reason && ORG_REASONS.has(o.reason)) return "org";
  if (extra?.is_enabled === true) {
    if (extra.monthly_limit != null && extra.monthly_limit <= 0) return "off";
    if (!banner) return "out";
    const usedUp =
      (extra.utilization != null && extra.utilization >= 100) ||
      (extra.used_credits != null && extra.monthly_limit != null && extra.used_credits >= extra.monthly_limit) ||
      o?.status === "rejected";
    return usedUp ? "out" : "on";
  }
  if (extra?.is_enabled === false) return "off";
  if (o?.reason === "out_of_credits") return "topup";
  if (o?.reason === "overage_not_provisioned" || o?.reason === "no_limits_configured") return "off";
  return null;
}

const EXTRA_SENTENCES: Record<Exclude<ExtraKind, null>, string> = {
  on: "Extra usage is on, so Claude keeps answering on it until then.",
  out: "Your extra usage is used up too.",
  org: "Your organization has extra usage turned off.",
  off: "Turn on extra usage at claude.ai/settings/usage to keep going.",
  topup: "Turn on or top up extra usage at claude.ai/settings/usage to keep going.",
};

export function limitLabel(hit: LimitHit): string {
  return windowName(hit.window, hit.model).long;
}

/** "under a minute", "<n> min", "<h> h <m> min", "<n> days". */
export const waitText = (ms: number) => chatDuration(ms / 60_000);

/** "at 15:00" the same day, else "Thu at 15:00". */
export const whenText = resetPhrase;

/** The message form of a hit in its two sentences: what happened, and what extra usage does (or null). */
export function limitWording(hit: LimitHit, now: number, extra: ExtraUsageRecord | null = null): { main: string; extra: string | null } {
  const label = limitLabel(hit);
  if (hit.resetsAt != null && hit.resetsAt * 1000 > now) {
    const at = hit.resetsAt * 1000;
    const main = `You've reached your ${label}. Claude can answer again ${whenText(at, now)} (in ${waitText(at - now)}).`;
    return { main, extra: extraSentence(hit, extra) };
  }
  if (hit.resetsAt != null) return { main: `You'd reached your ${label} here. It has reset since.`, extra: null };
  if (hit.replayed) return { main: `You'd reached your ${label} here.`, extra: null };
  return { main: `You've reached your ${label}. Claude can answer again once it resets.`, extra: extraSentence(hit, extra) };
}

function extraSentence(hit: LimitHit, extra: ExtraUsageRecord | null): string | null {
  const kind = extraKind(hit, extra, false);
  return kind ? EXTRA_SENTENCES[kind] : null;
}

/** The message form of a hit, as limit notices and turn-end notices say it. */
export function limitMessage(hit: LimitHit, now: number, extra: ExtraUsageRecord | null = null): string {
  const w = limitWording(hit, now, extra);
  return w.extra ? `${w.main} ${w.extra}` : w.main;
}

/** The banner form of a hit. */
export function limitBanner(hit: LimitHit, now: number, extra: ExtraUsageRecord | null = null): string {
  const label = limitLabel(hit);
  const Label = label.charAt(0).toUpperCase() + label.slice(1);
  const first =
    hit.resetsAt != null && hit.resetsAt * 1000 > now
      ? `${Label} reached — Claude can answer again ${whenText(hit.resetsAt * 1000, now)} (in ${waitText(hit.resetsAt * 1000 - now)}).`
      : `${Label} reached — Claude can answer again once it resets.`;
  const kind = extraKind(hit, extra, true);
  if (!kind) return first;
  return `${first} ${kind === "on" ? "Extra usage is on — messages use it until then." : EXTRA_SENTENCES[kind]}`;
}
