// The composer's usage gauge: the workspace's most pressing usage-limit window and the chat's context.
import { mostPressingWindow, type WindowState } from "../../usage/limitsStore";
import { clock, duration, windowName } from "../../usage/format";

export interface Gauge {
  /** The ring's share, 0–100; null draws the clock (no limit data). */
  ring: number | null;
  text: string;
  tone: "" | "is-hot" | "is-max" | "is-max is-reached";
  tip: string;
}

const cap = (s: string) => s.charAt(0).toUpperCase() + s.slice(1);

export function gauge(windows: readonly WindowState[], contextPct: number | null, billedByUse: boolean, nowMs: number): Gauge {
  const w = mostPressingWindow([...windows]);
  const ctx = contextPct == null ? null : Math.round(contextPct);
  const ctxNote = ctx != null && ctx >= 80 ? ` ctx ${ctx}%` : "";
  const tip: string[] = [];
  if (w) {
    const pct = Math.min(100, Math.round(w.pct));
    tip.push(`${cap(windowName(w.id).long)}${w.reached ? " reached" : ` ${pct}% used`}`);
    const at = w.resetsAt == null ? null : w.resetsAt * 1000;
    if (at != null && at > nowMs) tip.push(`resets ${clock(at, nowMs)} (in ${duration((at - nowMs) / 60_000)})`);
    const five = windows.find((x) => x.id === "five_hour");
    if (w.id !== "five_hour" && five) tip.push(`5-hour limit ${Math.min(100, Math.round(five.pct))}% used`);
  }
  if (ctx != null) tip.push(`this chat's context ${ctx}% full`);
  const tipText = `Usage and limits\n${tip.length ? tip.join(" · ") : "Plan limits · context window"}`;
  if (w) {
    const pct = Math.min(100, Math.round(w.pct));
    const tone = w.reached ? "is-max is-reached" : pct >= 95 ? "is-max" : pct >= 80 ? "is-hot" : "";
    return { ring: pct, text: `${windowName(w.id).short} ${pct}%${ctxNote}`, tone, tip: tipText };
  }
  if (billedByUse && ctx != null) return { ring: Math.min(100, ctx), text: `ctx ${ctx}%`, tone: ctx >= 95 ? "is-max" : ctx >= 80 ? "is-hot" : "", tip: tipText };
  return { ring: null, text: `5h${ctxNote}`, tone: "", tip: tipText };
}

const lastAsked = new Map<string, number>();

/**
 * Whether a gauge without a window may ask for fresh numbers now: at most once a minute per
 * workspace, however many chats of it show a gauge.
 */
export function mayAskForUsage(workspaceId: string, nowMs: number): boolean {
  const last = lastAsked.get(workspaceId);
  if (last != null && nowMs - last < 60_000) return false;
  lastAsked.set(workspaceId, nowMs);
  return true;
}
