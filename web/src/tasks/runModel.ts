// Board runs as data: a serial run (one chat, one task after another) and a parallel run (a chat
// and worktree per task, a few at once), with the pure steps that move them along and their texts.
import { findTask, type Board, type Kind, type Task } from "./model";

export const RUN_MAX_TASKS = 10;
export const PAUSE_TEXT_MAX = 400;

export interface RunTask {
  id: string;
  num: number;
  title: string;
  kind: Kind;
}

export type Outcome = "done" | "blocked" | "unfinished" | "skipped";

export interface RunResult extends RunTask {
  outcome: Outcome;
  note?: string;
}

export type RunPhase = "running" | "stopping" | "paused" | "stopped" | "finished";

export interface RunStop {
  kind: "user" | "error" | "needs-you";
  text: string;
  num?: number;
}

export interface PausedBy {
  kind: "limit";
  window: string | null;
  resetsAt: number | null;
  text: string;
}

export interface BoardRun {
  id: string;
  workspaceId: string;
  root: string;
  sessionId: string;
  queue: RunTask[];
  index: number;
  inTurn: boolean;
  results: RunResult[];
  phase: RunPhase;
  restoreMode?: string | null;
  resumeEdits?: boolean;
  pausedBy?: PausedBy;
  stop?: RunStop;
  startedAt: number;
  endedAt?: number;
}

export interface TurnEnd {
  ok: boolean;
  stopped?: boolean;
  error?: string | null;
  limit?: { window: string | null; resetsAt: number | null } | null;
}

export const runTaskOf = (t: Task): RunTask => ({ id: t.id, num: t.num, title: t.title, kind: t.kind });
export const isGoing = (r: { phase: string } | null | undefined) => !!r && (r.phase === "running" || r.phase === "stopping");
export const isActive = (r: BoardRun | null | undefined) => !!r && (isGoing(r) || r.phase === "paused");

export function taskOutcome(t: Task | undefined): { outcome: Outcome; note?: string } {
  if (!t) return { outcome: "skipped", note: "deleted" };
  if (t.status === "done") return { outcome: "done" };
  if (t.status === "blocked") return t.blockedReason ? { outcome: "blocked", note: t.blockedReason } : { outcome: "blocked" };
  return { outcome: "unfinished" };
}

export function skipReason(t: Task | undefined): string {
  if (!t) return "deleted";
  return ({ done: "already done", in_progress: "already in progress", blocked: "already blocked" } as Record<string, string>)[t.status] ?? "";
}

const refreshed = (q: RunTask, t: Task | undefined): RunTask => (t ? { ...q, num: t.num, title: t.title } : q);

export function newBoardRun(f: { id: string; workspaceId: string; root: string; sessionId: string; queue: RunTask[]; restoreMode?: string | null }, now: number): BoardRun {
  const run: BoardRun = { id: f.id, workspaceId: f.workspaceId, root: f.root, sessionId: f.sessionId, queue: f.queue.slice(0, RUN_MAX_TASKS), index: -1, inTurn: false, results: [], phase: "running", startedAt: now };
  if (f.restoreMode !== undefined) run.restoreMode = f.restoreMode;
  return run;
}

export function closeRunTurn(run: BoardRun, board: Board | null): BoardRun {
  const current = run.queue[run.index];
  if (!run.inTurn || !current) return run;
  const t = board ? findTask(board, current.id) : undefined;
  const judged = board ? taskOutcome(t) : { outcome: "unfinished" as const };
  return { ...run, inTurn: false, results: [...run.results, { ...refreshed(current, t), ...judged }] };
}

export function endRun(run: BoardRun, stop: RunStop, now: number): BoardRun {
  return { ...run, phase: "stopped", stop, endedAt: now };
}

export function pauseRun(run: BoardRun): BoardRun {
  if (!isActive(run)) return run;
  const { restoreMode, resumeEdits, ...rest } = run;
  const paused: BoardRun = { ...rest, phase: "paused" };
  if (restoreMode !== undefined || resumeEdits) paused.resumeEdits = true;
  return paused;
}

export function pauseRunForLimit(run: BoardRun, limit: { window: string | null; resetsAt: number | null }, error: string | null | undefined): BoardRun {
  if (!isGoing(run)) return run;
  const text = (error ?? "").trim() || "A usage limit was reached.";
  return { ...pauseRun(run), pausedBy: { kind: "limit", window: limit.window, resetsAt: limit.resetsAt, text: text.slice(0, PAUSE_TEXT_MAX) } };
}

export function runTurnEnded(run: BoardRun, board: Board | null, turn: TurnEnd, now: number): BoardRun {
  if (!isGoing(run)) return run;
  if (!turn.ok && !turn.stopped && turn.limit && run.phase === "running") return pauseRunForLimit(run, turn.limit, turn.error);
  const closed = closeRunTurn(run, board);
  if (turn.stopped) return endRun(closed, { kind: "user", text: "Stopped" }, now);
  if (!turn.ok) return endRun(closed, { kind: "error", text: (turn.error ?? "").trim() || "Claude's turn failed" }, now);
  const last = closed.results.at(-1);
  const current = closed.queue[closed.index];
  if (closed !== run && last && current && last.id === current.id && last.outcome === "unfinished") {
    return endRun(closed, { kind: "needs-you", num: last.num, text: `Claude stopped on #${last.num} without finishing it` }, now);
  }
  return closed;
}

export function nextRunTask(run: BoardRun, board: Board, now: number): { run: BoardRun; task: RunTask | null } {
  if (!isGoing(run) || run.inTurn) return { run, task: null };
  if (run.phase === "stopping") {
    const last = run.results.at(-1);
    return { run: endRun(run, { kind: "user", text: last ? `Stopped after #${last.num}, as you asked` : "Stopped" }, now), task: null };
  }
  const results = [...run.results];
  const queue = [...run.queue];
  for (let i = run.index + 1; i < queue.length; i++) {
    const t = findTask(board, queue[i].id);
    if (t && t.status === "todo") {
      queue[i] = refreshed(queue[i], t);
      return { run: { ...run, queue, results, index: i, inTurn: true }, task: queue[i] };
    }
    results.push({ ...refreshed(queue[i], t), outcome: "skipped", note: skipReason(t) });
  }
  return { run: { ...run, queue, results, index: queue.length, phase: "finished", endedAt: now }, task: null };
}

export function resumeRun(run: BoardRun, board: Board, now: number): { run: BoardRun; task: RunTask | null } {
  if (run.phase !== "paused") return { run, task: null };
  const { resumeEdits: _r, pausedBy: _p, ...rest } = run;
  const going: BoardRun = { ...rest, phase: "running" };
  const current = going.queue[going.index];
  if (going.inTurn && current) {
    const t = findTask(board, current.id);
    if (t && (t.status === "todo" || t.status === "in_progress")) {
      const queue = [...going.queue];
      queue[going.index] = refreshed(current, t);
      return { run: { ...going, queue }, task: queue[going.index] };
    }
  }
  return nextRunTask(closeRunTurn(going, board), board, now);
}

// ---- texts of a serial run -------------------------------------------------------------------

const countOf = (run: BoardRun, o: Outcome) => run.results.filter((r) => r.outcome === o).length;

export function runSummary(run: BoardRun, detailed = true): string {
  const parts: string[] = [];
  const done = countOf(run, "done");
  const blocked = run.results.filter((r) => r.outcome === "blocked");
  const skipped = countOf(run, "skipped");
  if (done) parts.push(`${done} done`);
  if (blocked.length) parts.push(`${blocked.length} blocked${detailed && blocked.length === 1 && blocked[0].note ? ` (#${blocked[0].num}: ${blocked[0].note})` : ""}`);
  if (skipped) parts.push(`${skipped} skipped`);
  return parts.join(", ") || "nothing finished";
}

export interface RunNotice {
  kind: "success" | "warning" | "error" | "info";
  title: string;
  body: string;
  to: "board" | "chat";
}

export function runNotice(run: BoardRun, workspace: string): RunNotice {
  const r = countOf(run, "done") + countOf(run, "blocked") + countOf(run, "unfinished");
  const worked = countOf(run, "done") + countOf(run, "blocked") > 0;
  if (run.phase === "finished") {
    return {
      kind: countOf(run, "blocked") ? "warning" : "success",
      title: r > 0 ? `Claude worked through ${r} ${r === 1 ? "task" : "tasks"} · ${workspace}` : `Nothing left to work on · ${workspace}`,
      body: r > 0 ? runSummary(run) : "Every task picked was taken, finished or deleted meanwhile.",
      to: "board",
    };
  }
  const stop = run.stop;
  if (stop?.kind === "needs-you") {
    const t = run.queue.find((q) => q.num === stop.num);
    return {
      kind: "warning",
      title: `Claude needs you on #${stop.num} · ${workspace}`,
      body: `It stopped without finishing “${t?.title || `#${stop.num}`}”.${worked ? ` Before it: ${runSummary(run, false)}.` : ""}`,
      to: "chat",
    };
  }
  if (stop?.kind === "error") {
    return { kind: "error", title: `The board run stopped · ${workspace}`, body: `${stop.text}${r > 0 ? ` — ${runSummary(run, false)}` : ""}`, to: "chat" };
  }
  return { kind: "info", title: `${stop?.text || "Stopped"} · ${workspace}`, body: r > 0 ? runSummary(run) : "No task finished.", to: "board" };
}

export function runStripText(run: BoardRun): string {
  const stop = run.stop;
  const worked = countOf(run, "done") + countOf(run, "blocked") > 0;
  if (stop?.kind === "needs-you") return `Last run stopped on #${stop.num} — Claude didn't finish it and may need you${worked ? ` · before it: ${runSummary(run, false)}` : ""}`;
  if (stop?.kind === "error") return `Last run stopped: ${stop.text} · ${runSummary(run)}`;
  if (stop?.kind === "user") return `Last run: ${runSummary(run)} · ${stop.text}`;
  return `Last run: ${runSummary(run)}`;
}

export function runPosition(run: BoardRun): string {
  const n = run.queue.length;
  return `${Math.min(Math.max(run.index + 1, 1), n)} of ${n}`;
}

export function serialCardState(run: BoardRun | null | undefined, taskId: string): "on" | "queued" | null {
  if (!run || !isGoing(run)) return null;
  const current = run.queue[run.index];
  if (run.inTurn && current?.id === taskId) return "on";
  if (run.phase === "stopping") return null;
  const at = run.queue.findIndex((q) => q.id === taskId);
  return at > run.index ? "queued" : null;
}

// ---- parallel runs ---------------------------------------------------------------------------

export type LaneState = "starting" | "working" | "done" | "blocked" | "needs-you" | "failed" | "stopped" | "skipped";

export interface RunLane {
  task: RunTask;
  state: LaneState;
  sessionId?: string;
  note?: string;
}

export interface ParallelRun {
  id: string;
  workspaceId: string;
  root: string;
  queue: RunTask[];
  cap: number;
  acceptEdits: boolean;
  lanes: RunLane[];
  phase: "running" | "stopping" | "stopped" | "finished";
  stop?: string;
  startedAt: number;
  endedAt?: number;
}

export const laneActive = (l: RunLane) => l.state === "starting" || l.state === "working";

export function laneCap(n: unknown): number {
  return typeof n === "number" && Number.isFinite(n) ? Math.min(5, Math.max(1, Math.round(n))) : 1;
}

export function newParallelRun(f: { id: string; workspaceId: string; root: string; queue: RunTask[]; cap: unknown; acceptEdits: boolean }, now: number): ParallelRun {
  return { id: f.id, workspaceId: f.workspaceId, root: f.root, queue: f.queue.slice(0, RUN_MAX_TASKS), cap: laneCap(f.cap), acceptEdits: f.acceptEdits, lanes: [], phase: "running", startedAt: now };
}

export function settleParallelRun(run: ParallelRun, now: number): ParallelRun {
  if (!isGoing(run) || run.lanes.some(laneActive)) return run;
  if (run.phase === "running" && run.queue.some((q) => !run.lanes.some((l) => l.task.id === q.id))) return run;
  return { ...run, phase: run.phase === "stopping" ? "stopped" : "finished", endedAt: now };
}

export function fillLanes(run: ParallelRun, board: Board, now: number): { run: ParallelRun; start: RunTask[] } {
  if (run.phase !== "running") return { run: settleParallelRun(run, now), start: [] };
  const lanes = [...run.lanes];
  const start: RunTask[] = [];
  for (const q of run.queue) {
    if (lanes.filter(laneActive).length >= run.cap) break;
    if (lanes.some((l) => l.task.id === q.id)) continue;
    const t = findTask(board, q.id);
    if (t && t.status === "todo") {
      const task = refreshed(q, t);
      lanes.push({ task, state: "starting" });
      start.push(task);
    } else {
      lanes.push({ task: refreshed(q, t), state: "skipped", note: skipReason(t) });
    }
  }
  return { run: settleParallelRun({ ...run, lanes }, now), start };
}

function mapLane(run: ParallelRun, match: (l: RunLane) => boolean, f: (l: RunLane) => RunLane): ParallelRun {
  return { ...run, lanes: run.lanes.map((l) => (match(l) ? f(l) : l)) };
}

export function laneStarted(run: ParallelRun, taskId: string, chat: string): ParallelRun {
  return mapLane(run, (l) => l.task.id === taskId && laneActive(l), (l) => ({ ...l, sessionId: chat, state: "working" }));
}

export function laneFailed(run: ParallelRun, taskId: string, note: string, now: number): ParallelRun {
  const lane = run.lanes.find((l) => l.task.id === taskId && laneActive(l));
  if (!lane) return run;
  const next = mapLane(run, (l) => l === lane, (l) => ({ ...l, state: "failed", note }));
  return settleParallelRun({ ...next, phase: next.phase === "running" ? "stopping" : next.phase, stop: next.stop ?? note }, now);
}

export function laneTurnEnded(run: ParallelRun, chat: string, board: Board | null, turn: TurnEnd, now: number): ParallelRun {
  const lane = run.lanes.find((l) => l.sessionId === chat && laneActive(l));
  if (!isGoing(run) || !lane) return run;
  if (turn.stopped) return settleParallelRun(mapLane(run, (l) => l === lane, (l) => ({ ...l, state: "stopped" })), now);
  if (!turn.ok) return laneFailed(run, lane.task.id, (turn.error ?? "").trim() || "Claude's turn failed", now);
  const t = board ? findTask(board, lane.task.id) : undefined;
  const judged = board ? taskOutcome(t) : { outcome: "unfinished" as const };
  const state: LaneState = judged.outcome === "unfinished" ? "needs-you" : judged.outcome;
  return settleParallelRun(mapLane(run, (l) => l === lane, (l) => ({ ...l, task: refreshed(l.task, t), state, ...(judged.note ? { note: judged.note } : {}) })), now);
}

export function stopParallelAfterThese(run: ParallelRun, now: number): ParallelRun {
  return run.phase === "running" ? settleParallelRun({ ...run, phase: "stopping" }, now) : run;
}

export function stopParallelNow(run: ParallelRun, now: number, stop = "Stopped"): ParallelRun {
  return { ...mapLane(run, laneActive, (l) => ({ ...l, state: "stopped" })), phase: "stopped", stop: run.stop ?? stop, endedAt: now };
}

export function parallelCardState(run: ParallelRun | null | undefined, taskId: string, hasQuestions: (chat: string) => boolean): "on" | "waiting" | "queued" | null {
  if (!run || !isGoing(run)) return null;
  const lane = run.lanes.find((l) => l.task.id === taskId);
  if (lane) return laneActive(lane) ? (lane.sessionId && hasQuestions(lane.sessionId) ? "waiting" : "on") : null;
  if (run.phase === "stopping") return null;
  return run.queue.some((q) => q.id === taskId) ? "queued" : null;
}

export function parallelSummary(run: ParallelRun): string {
  const n = (s: LaneState) => run.lanes.filter((l) => l.state === s).length;
  const needs = n("needs-you");
  const parts = [
    n("done") && `${n("done")} done`,
    n("blocked") && `${n("blocked")} blocked`,
    needs && `${needs} ${needs === 1 ? "needs" : "need"} you`,
    n("failed") && `${n("failed")} failed`,
    n("stopped") && `${n("stopped")} stopped`,
    n("skipped") && `${n("skipped")} skipped`,
  ].filter(Boolean);
  return parts.join(", ") || "nothing finished";
}

export function parallelProgress(run: ParallelRun): string {
  const active = run.lanes.filter(laneActive).length;
  return `${active} on it · ${run.lanes.length - active} of ${run.queue.length} finished`;
}

export function parallelNotice(run: ParallelRun, workspace: string): RunNotice {
  const n = run.lanes.filter((l) => l.state !== "skipped").length;
  if (run.phase === "finished") {
    return {
      kind: run.lanes.some((l) => l.state === "blocked" || l.state === "needs-you") ? "warning" : "success",
      title: n ? `Claude worked through ${n} ${n === 1 ? "task" : "tasks"} in parallel · ${workspace}` : `Nothing left to work on · ${workspace}`,
      body: n ? `${parallelSummary(run)} — their work waits in To review.` : "Every task picked was taken, finished or deleted meanwhile.",
      to: "board",
    };
  }
  return {
    kind: run.lanes.some((l) => l.state === "failed") ? "error" : "info",
    title: `The parallel run stopped · ${workspace}`,
    body: `${run.stop || "Stopped"} — ${parallelSummary(run)}.`,
    to: "board",
  };
}

// ---- prompts that carry a task to the agent ------------------------------------------------------

export function taskWorkPrompt(num: number): string {
  return `Work on task #${num} from the task board — read it with get_task first.`;
}

export function runTaskPrompt(num: number): string {
  return `${taskWorkPrompt(num)} When it's verified, set it done with a note on what you changed and how you checked. If you can't finish, set it blocked with blocked_reason. Then stop — I'll give you the next one.`;
}

export function worktreeTaskPrompt(num: number): string {
  return [
    taskWorkPrompt(num),
    "You're in a git worktree of your own, so nothing else is changing these files.",
    "Leave your changes uncommitted — I'll review them.",
    "When it's verified, set it done with a note on what you changed and how you checked. If you can't finish, set it blocked with blocked_reason.",
  ].join(" ");
}

export function worktreeChatTitle(num: number, title: string): string {
  return `#${num} ${title.trim()}`.trim();
}
