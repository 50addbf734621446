// Parallel board runs: each To do task gets a chat in a new session worktree, a few at once; a
// lane's turn end judges its task and lets the next one start. Kept in memory only.
import { create } from "zustand";
import { toast } from "../common/toasts";
import { emitPageEvent } from "../lib/events";
import { useWorkspaceState } from "../state/workspaceState";
import { boardAgent, type TurnReport } from "./agentSeam";
import { useBoardRuns } from "./boardRuns";
import type { Board } from "./model";
import {
  fillLanes,
  isActive,
  isGoing,
  laneActive,
  laneFailed,
  laneStarted,
  laneTurnEnded,
  newParallelRun,
  parallelNotice,
  stopParallelAfterThese,
  stopParallelNow,
  worktreeChatTitle,
  worktreeTaskPrompt,
  type ParallelRun,
  type RunLane,
  type RunTask,
} from "./runModel";
import { boardRootOf, readBoard } from "./tasksStore";

export const useParallelRuns = create<{ runs: Record<string, ParallelRun> }>()(() => ({ runs: {} }));

const current = (workspaceId: string) => useParallelRuns.getState().runs[workspaceId];
const store = (run: ParallelRun) => useParallelRuns.setState((s) => ({ runs: { ...s.runs, [run.workspaceId]: run } }));
const workspaceName = (id: string) => useWorkspaceState.getState().workspaces.find((w) => w.id === id)?.name ?? "";
const tryRead = (root: string): Promise<Board | null> => readBoard(root).catch(() => null);

let counter = 0;
let watching = false;

function laneOfChat(chatId: string): { run: ParallelRun; lane: RunLane } | null {
  for (const run of Object.values(useParallelRuns.getState().runs)) {
    const lane = run.lanes.find((l) => l.sessionId === chatId && laneActive(l));
    if (lane && isGoing(run)) return { run, lane };
  }
  return null;
}

function watch(): void {
  if (watching) return;
  watching = true;
  const agent = boardAgent();
  agent.onTurnEnd((t) => void laneTurnEnd(t));
  agent.onChatsChanged(() => {
    for (const run of Object.values(useParallelRuns.getState().runs)) {
      if (!isGoing(run)) continue;
      for (const lane of run.lanes.filter((l) => laneActive(l) && l.sessionId)) {
        const chat = agent.chat(lane.sessionId!);
        if (!chat) void laneGone(run.workspaceId, lane, "The chat was closed");
        else if (chat.phase === "exited") void laneGone(run.workspaceId, lane, chat.error || "Claude was closed");
      }
    }
  });
}

function release(run: ParallelRun, chatId: string | undefined): void {
  if (!chatId) return;
  const agent = boardAgent();
  agent.setRunMark(chatId, false);
  if (!agent.chat(chatId)) return;
  if (run.acceptEdits) void agent.setMode(chatId, "default").catch(() => false);
  if (!agent.inFront(chatId)) agent.markFinished(chatId);
}

async function laneTurnEnd(t: TurnReport): Promise<void> {
  const found = laneOfChat(t.chatId);
  if (!found) return;
  const board = await tryRead(found.run.root);
  const now = current(found.run.workspaceId);
  if (!now || now.id !== found.run.id) return;
  store(laneTurnEnded(now, t.chatId, board, t, Date.now()));
  release(now, t.chatId);
  await pump(now.workspaceId, now.id);
}

async function laneGone(workspaceId: string, lane: RunLane, note: string): Promise<void> {
  const run = current(workspaceId);
  if (!run) return;
  store(laneFailed(run, lane.task.id, note, Date.now()));
  release(run, lane.sessionId);
  await pump(workspaceId, run.id);
}

function notify(run: ParallelRun): void {
  if (isGoing(run)) return;
  const n = parallelNotice(run, workspaceName(run.workspaceId));
  const chat = run.lanes.find((l) => l.sessionId)?.sessionId ?? null;
  const action = { label: "To review", run: () => emitPageEvent("open-to-review") };
  if (chat) boardAgent().notice(chat, { kind: n.kind, title: n.title, body: n.body, duration: 12_000, action });
  else toast.push({ kind: n.kind === "error" ? "error" : "info", title: n.title, body: n.body, duration: 12_000, action });
}

function startLane(run: ParallelRun, task: RunTask): void {
  const agent = boardAgent();
  void agent
    .startWorktreeChat(run.workspaceId, {
      title: worktreeChatTitle(task.num, task.title),
      prompt: worktreeTaskPrompt(task.num),
      background: true,
      quiet: true,
      mode: run.acceptEdits ? "acceptEdits" : null,
      onSession: (chatId) => {
        const now = current(run.workspaceId);
        if (now?.id === run.id) store(laneStarted(now, task.id, chatId));
      },
    })
    .catch(() => null)
    .then(async (made) => {
      const now = current(run.workspaceId);
      if (!now || now.id !== run.id) return;
      if (made) {
        store(laneStarted(now, task.id, made.sessionId));
        return;
      }
      const lane = now.lanes.find((l) => l.task.id === task.id);
      if (lane && !laneActive(lane)) return;
      store(laneFailed(now, task.id, `#${task.num}'s worktree couldn't be made`, Date.now()));
      await pump(run.workspaceId, run.id);
    });
}

async function pump(workspaceId: string, runId: string): Promise<void> {
  const run = current(workspaceId);
  if (!run || run.id !== runId) return;
  if (!isGoing(run)) {
    notify(run);
    return;
  }
  const board = await tryRead(run.root);
  const now = current(workspaceId);
  if (!now || now.id !== runId || !isGoing(now)) return;
  if (!board) {
    const stopped = stopParallelNow(now, Date.now(), "The board can't be read");
    store(stopped);
    notify(stopped);
    return;
  }
  const step = fillLanes(now, board, Date.now());
  store(step.run);
  for (const task of step.start) startLane(step.run, task);
  if (!isGoing(step.run)) notify(step.run);
}

export async function startParallelRun(req: { workspaceId: string; tasks: RunTask[]; cap: number; acceptEdits: boolean }): Promise<ParallelRun | null> {
  const root = boardRootOf(req.workspaceId);
  if (!root || !req.tasks.length || isActive(useBoardRuns.getState().runs[req.workspaceId]) || isGoing(current(req.workspaceId))) return null;
  watch();
  const now = Date.now();
  const run = newParallelRun({ id: `prun-${now.toString(36)}-${++counter}`, workspaceId: req.workspaceId, root, queue: req.tasks, cap: req.cap, acceptEdits: req.acceptEdits }, now);
  store(run);
  await pump(req.workspaceId, run.id);
  return current(req.workspaceId) ?? null;
}

export function stopParallelRunAfterThese(workspaceId: string): void {
  const run = current(workspaceId);
  if (!run) return;
  const next = stopParallelAfterThese(run, Date.now());
  store(next);
  if (run.phase === "running" && !isGoing(next)) notify(next);
}

export function stopParallelRunNow(workspaceId: string): void {
  const run = current(workspaceId);
  if (!run || !isGoing(run)) return;
  for (const lane of run.lanes.filter(laneActive)) {
    if (lane.sessionId) boardAgent().interrupt(lane.sessionId);
    release(run, lane.sessionId);
  }
  store(stopParallelNow(run, Date.now()));
}

export function dismissParallelRun(workspaceId: string): void {
  const run = current(workspaceId);
  if (!run || isGoing(run)) return;
  const runs = { ...useParallelRuns.getState().runs };
  delete runs[workspaceId];
  useParallelRuns.setState({ runs });
}

/** Forgets every run and the watch (tests). */
export function resetParallelRuns(): void {
  watching = false;
  useParallelRuns.setState({ runs: {} });
}
