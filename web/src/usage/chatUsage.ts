// What a Claude chat shows of its sign-in's limits in the gauge chip among the composer's
// controls, and the chat formats of durations and reset times. The chat view hosts the chip.
import type { LiveUsage } from "./limitsStore";
import { limitWindows, mostPressingWindow } from "./limitsStore";
import { windowName } from "./format";

/** Durations in a chat: "under a minute", "12 min", "2 h 5 min", "3 days". */
export function chatDuration(minutes: number): string {
  if (minutes < 1) return "under a minute";
  // Rounded once, up front, so 119.7 minutes reads "2 h" rather than "1 h 60 min".
  const whole = Math.round(minutes);
  if (whole < 60) return `${whole} min`;
  if (whole < 2880) {
    const h = Math.floor(whole / 60);
    const m = whole % 60;
    return m ? `${h} h ${m} min` : `${h} h`;
  }
  return `${Math.round(minutes / 1440)} days`;
}

/** "at 3:05 PM" today, "Tue at 3:05 PM" on another day. */
export function resetPhrase(atMs: number, nowMs: number): string {
  const at = new Date(atMs);
  const now = new Date(nowMs);
  const time = at.toLocaleTimeString(undefined, { hour: "numeric", minute: "2-digit" });
  const today = at.toDateString() === now.toDateString();
  const text = today ? time : `${at.toLocaleDateString(undefined, { weekday: "short" })} at ${time}`;
  return text.includes(" at ") ? text : `at ${text}`;
}

const capitalised = (s: string) => s.charAt(0).toUpperCase() + s.slice(1);

export interface GaugeChip {
  ring: number | null; // percent the ring is filled
  ringClass: "" | "is-hot" | "is-max" | "is-max is-reached";
  label: string; // short window name, or "5h" without a window
  value: string | null; // "<n>%"
  context: string | null; // "ctx <c>%" from 80 %
  tooltip: string;
  ariaLabel: string;
  wantsRefresh: boolean; // no window known yet: ask (the caller limits it to once a minute)
}

export function gaugeChip(usage: LiveUsage | null | undefined, noLimits: boolean, contextPct: number | null, now: number): GaugeChip {
  const windows = limitWindows(usage, now);
  const shown = mostPressingWindow(windows);
  const context = contextPct != null && contextPct >= 80 ? `ctx ${Math.round(contextPct)}%` : null;
  const parts: string[] = [];
  if (shown) {
    const name = capitalised(windowName(shown.id).long);
    parts.push(shown.reached ? `${name} reached` : `${name} ${Math.round(shown.pct)}% used`);
    if (shown.resetsAt != null && shown.resetsAt * 1000 > now) {
      parts.push(`resets ${resetPhrase(shown.resetsAt * 1000, now)} (in ${chatDuration((shown.resetsAt * 1000 - now) / 60_000)})`);
    }
    const five = windows.find((w) => w.id === "five_hour");
    if (shown.id !== "five_hour" && five) parts.push(`5-hour limit ${Math.round(five.pct)}% used`);
  }
  if (contextPct != null) parts.push(`this chat's context ${Math.round(contextPct)}% full`);
  const tooltip = `Usage and limits\n${parts.length ? parts.join(" · ") : "Plan limits · context window"}`;
  const ariaLabel = parts.length ? `Usage: ${parts.join(" · ")} — open limits` : "Usage and limits";
  if (shown) {
    const ring = Math.min(100, Math.round(shown.pct));
    return {
      ring,
      ringClass: shown.reached ? "is-max is-reached" : shown.pct >= 95 ? "is-max" : shown.pct >= 80 ? "is-hot" : "",
      label: windowName(shown.id).short,
      value: `${ring}%`,
      context,
      tooltip,
      ariaLabel,
      wantsRefresh: false,
    };
  }
  if (noLimits && contextPct != null) {
    const ring = Math.min(100, Math.round(contextPct));
    return { ring, ringClass: "", label: "", value: `${ring}%`, context: null, tooltip, ariaLabel, wantsRefresh: false };
  }
  return { ring: null, ringClass: "", label: "5h", value: null, context, tooltip, ariaLabel, wantsRefresh: !noLimits };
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
