// The limit line where board runs and tasks are started: the 5-hour and weekly windows of the
// workspace's Claude account, the one at or near its limit marked.
import { clock } from "./format";
import type { LimitVerdict, LiveUsage } from "./limitsStore";
import { limitWindows } from "./limitsStore";

export interface WindowLine {
  id: "five_hour" | "seven_day";
  text: string;
}

/** "5-hour 97% · resets 15:00" and the same for the week, for the windows known. */
export function windowLines(usage: LiveUsage | null | undefined, now: number): WindowLine[] {
  const windows = limitWindows(usage, now);
  const out: WindowLine[] = [];
  for (const [id, name] of [["five_hour", "5-hour"], ["seven_day", "Weekly"]] as const) {
    const w = windows.find((x) => x.id === id);
    if (!w) continue;
    const resets = w.resetsAt != null && w.resetsAt * 1000 > now ? ` · resets ${clock(w.resetsAt * 1000, now)}` : "";
    out.push({ id, text: `${name} ${Math.min(100, Math.round(w.pct))}%${resets}` });
  }
  return out;
}

export interface LimitLinePart {
  text: string;
  mark: "" | "is-reached" | "is-near";
}

/** What the line shows, or null when it is not shown at all. */
export function limitLineParts(usage: LiveUsage | null | undefined, verdict: LimitVerdict, refreshing: boolean, now: number): LimitLinePart[] | null {
  const lines = windowLines(usage, now).map((l): LimitLinePart => ({
    text: l.text,
    mark: verdict.kind !== "ok" && verdict.window === l.id ? (verdict.kind === "reached" ? "is-reached" : "is-near") : "",
  }));
  if (lines.length) return lines;
  if (verdict.kind === "reached") {
    const ahead = verdict.resetsAt != null && verdict.resetsAt * 1000 > now;
    return [{ text: ahead ? `A usage limit is reached · resets ${clock(verdict.resetsAt! * 1000, now)}` : "A usage limit is reached", mark: "is-reached" }];
  }
  return refreshing ? [{ text: "Checking your plan's limits…", mark: "" }] : null;
}
