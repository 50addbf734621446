// The five display states of a session and how a workspace folds them. Every view that shows a
// session's state (tabs, blocks, Home, palettes) reads it through these, so they always agree.

export type DisplayState = "working" | "waiting" | "done" | "idle" | "failed";

export const STATE_LABELS: Record<DisplayState, string> = {
  working: "Working",
  waiting: "Waiting",
  done: "Done",
  idle: "Idle",
  failed: "Failed",
};

/** A name followed by " — <state>" unless the state is idle: how tooltips and menus show a state. */
export function withState(name: string, state: DisplayState): string {
  return state === "idle" ? name : `${name} — ${STATE_LABELS[state]}`;
}

export interface SessionSignals {
  waitingMark?: boolean;
  pendingPermissions?: number;
  chatWorking?: boolean;
  terminalRunning?: boolean;
  chatFailed?: boolean;
  failureMark?: boolean;
  finishedMark?: boolean;
}

export function sessionState(s: SessionSignals): DisplayState {
  if (s.waitingMark || (s.pendingPermissions ?? 0) > 0) return "waiting";
  if (s.chatWorking || s.terminalRunning) return "working";
  if (s.chatFailed || s.failureMark) return "failed";
  if (s.finishedMark) return "done";
  return "idle";
}

const URGENCY: DisplayState[] = ["waiting", "working", "failed", "done", "idle"];

/** A workspace (or a set of them) shows its most urgent member. */
export function foldStates(states: DisplayState[]): DisplayState {
  for (const s of URGENCY) if (states.includes(s)) return s;
  return "idle";
}
