// Board work that waits for a usage limit to reset: the control that has a paused run go on by
// itself, and the strips that show a run or a task waiting to start.
import { useEffect, useState } from "react";
import { resetPhrase } from "../usage/chatUsage";
import { clock, windowName } from "../usage/format";
import { cancelScheduled, startScheduledNow, useSchedule, type LimitSchedule } from "../usage/limitSchedules";
import { scheduleKeys } from "./agentSeam";
import { continueRunAtReset, useBoardRuns } from "./boardRuns";

/** The time a waiting start's texts are read at, renewed every 30 s. */
function useNow(): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const t = setInterval(() => setNow(Date.now()), 30_000);
    return () => clearInterval(t);
  }, []);
  return now;
}

/** On a run paused at a limit: its waiting resume with "Cancel", or the button that sets one up. */
export function ContinueRunControl({ workspaceId, compact = false }: { workspaceId: string; compact?: boolean }) {
  const run = useBoardRuns((s) => s.runs[workspaceId]);
  const waiting = useSchedule(run ? scheduleKeys.resume(run.id) : "");
  const now = useNow();
  if (!run || run.phase !== "paused" || !run.pausedBy) return null;
  if (waiting) {
    return (
      <span className="tasks-goon">
        <span>Goes on {resetPhrase(waiting.at, now)}</span>
        <button type="button" className="quiet-lib-btn" title="Don't go on by itself" onClick={() => cancelScheduled(waiting.key)}>Cancel</button>
      </span>
    );
  }
  const resetsAt = run.pausedBy.resetsAt;
  if (resetsAt == null) return null;
  return (
    <button type="button" className="quiet-lib-btn" title="Resume by itself when the limit resets — on this workspace's Claude account" onClick={() => continueRunAtReset(workspaceId)}>
      {compact ? `Continue ${resetPhrase(resetsAt * 1000, now)}` : `Continue when the limit resets (${clock(resetsAt * 1000, now)})`}
    </button>
  );
}

/** The text of a waiting start: on the board it names the run and the limit, on a task only the time. */
export function waitingStartText(s: Pick<LimitSchedule, "at" | "window">, onTask: boolean, now: number): string {
  const when = resetPhrase(s.at, now);
  if (onTask) return `Starts ${when}, when the limit resets`;
  return `The board run starts ${when}, when the ${s.window ? windowName(s.window).long : "limit"} resets`;
}

/** While a start waits for a limit to reset: when it starts, "Start now" and "Cancel". */
export function WaitingStartStrip({ scheduleKey, onTask = false }: { scheduleKey: string; onTask?: boolean }) {
  const waiting = useSchedule(scheduleKey);
  const now = useNow();
  if (!waiting) return null;
  return (
    <div className="tasks-strip is-waiting" data-testid="waiting-start">
      <span>{waitingStartText(waiting, onTask, now)}</span>
      <span className="tasks-spacer" />
      <button type="button" className="quiet-lib-btn" data-tip="Start it now instead — it may stop at the limit" onClick={() => startScheduledNow(scheduleKey)}>Start now</button>
      <button type="button" className="quiet-lib-btn" onClick={() => cancelScheduled(scheduleKey)}>Cancel</button>
    </div>
  );
}
