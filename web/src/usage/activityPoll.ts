// Notices that the agent in a workspace finished a stretch of work: the status lines of the
// workspaces with open sessions are read every 4 s, in one call that answers only where an agent
// wrote one; a workspace that was active (the status line written within 30 s) for at least 45 s
// and then goes quiet is announced, at most once a minute. The notice is for a user who looks
// elsewhere, so the poll goes on while the window is in the background.
import { useEffect } from "react";
import { useWorkspaceState } from "../state/workspaceState";
import { usageCommands, type StatusReading } from "./usageCommands";
import { every } from "../lib/pageClock";

const POLL_MS = 4_000;
const ACTIVE_S = 30;
const MIN_ACTIVE_MS = 45_000;
const REPEAT_MS = 60_000;

export interface ActivityState {
  active: boolean;
  since: number;
  announced: number;
}

export interface FinishedNotice {
  title: string;
  body: string;
}

export function activeDuration(ms: number): string {
  const s = Math.floor(ms / 1000);
  return s >= 60 ? `${Math.floor(s / 60)}m ${String(s % 60).padStart(2, "0")}s` : `${s}s`;
}

export function isActive(reading: StatusReading | null, nowMs: number): boolean {
  return !!reading?.available && reading.last_updated_at != null && nowMs / 1000 - reading.last_updated_at <= ACTIVE_S;
}

/** One poll of one workspace: the next state, and the notice to post when it just finished. */
export function activityStep(
  state: ActivityState | undefined,
  active: boolean,
  workspaceName: string,
  nowMs: number,
): { state: ActivityState; notice: FinishedNotice | null } {
  const s = state ?? { active: false, since: 0, announced: 0 };
  if (active) return { state: s.active ? s : { ...s, active: true, since: nowMs }, notice: null };
  if (!s.active) return { state: s, notice: null };
  const ran = nowMs - s.since;
  if (ran >= MIN_ACTIVE_MS && nowMs - s.announced >= REPEAT_MS) {
    return {
      state: { active: false, since: s.since, announced: nowMs },
      notice: {
        title: `Claude finished · ${workspaceName}`,
        body: `Idle now (was active for ${activeDuration(ran)}). Click the workspace to check the result.`,
      },
    };
  }
  return { state: { ...s, active: false }, notice: null };
}

/** Mounted once at the root; `notify` posts the notice through the user's notification settings. */
export function useClaudeActivityPoll(notify: (notice: FinishedNotice, workspaceId: string) => void): void {
  const ids = useWorkspaceState((s) => s.workspaces.map((w) => w.id).join("\n"));
  useEffect(() => {
    if (!ids) return;
    const states = new Map<string, ActivityState>();
    let alive = true;
    const poll = async () => {
      const { workspaces, sessions } = useWorkspaceState.getState();
      const open = workspaces.filter((w) => sessions.some((s) => s.workspaceId === w.id));
      if (open.length === 0) return;
      const readings = await usageCommands.statusReadAll(open.map((w) => w.id)).catch(() => null);
      if (!alive) return;
      for (const w of open) {
        const step = activityStep(states.get(w.id), isActive(readings?.[w.id] ?? null, Date.now()), w.name, Date.now());
        states.set(w.id, step.state);
        if (step.notice) notify(step.notice, w.id);
      }
    };
    void poll();
    const stop = every(POLL_MS, () => void poll(), { whileAway: true });
    return () => {
      alive = false;
      stop();
    };
  }, [ids, notify]);
}
