// Serial board runs: one chat works through a list of To do tasks, one turn per task, each judged
// by its status on the board after the turn. Active runs are kept in local storage and come back
// paused after a restart.
import { create } from "zustand";
import { isRecord, readJson, removeKey, writeJson } from "../lib/storage";
import { useWorkspaceState } from "../state/workspaceState";
import { boardAgent, chatBusy, permissionModeName, scheduleKeys, type TurnReport } from "./agentSeam";
import type { Board } from "./model";
import { boardRootOf, openTaskBoard, readBoard } from "./tasksStore";
import {
  closeRunTurn,
  endRun,
  isActive,
  isGoing,
  newBoardRun,
  nextRunTask,
  pauseRun,
  PAUSE_TEXT_MAX,
  resumeRun,
  runNotice,
  runTaskPrompt,
  runTurnEnded,
  type BoardRun,
  type RunStop,
  type RunTask,
} from "./runModel";
import { recordTaskSpend } from "../usage/spend";
import { goAt, scheduleAtReset, toldScheduled, type LimitSchedule } from "../usage/limitSchedules";
import { resetPhrase } from "../usage/chatUsage";
import { toast } from "../common/toasts";

export const RUNS_KEY = "caldrow.boardRuns.v1";
export const MODES_KEY = "caldrow.boardRunModes.v1";
const EDIT_MODES = [null, "default", "plan"];

export const useBoardRuns = create<{ runs: Record<string, BoardRun> }>()(() => ({ runs: {} }));

function saveRuns(runs: Record<string, BoardRun>): void {
  const active = Object.values(runs).filter(isActive);
  if (active.length) writeJson(RUNS_KEY, active);
  else {
    removeKey(RUNS_KEY);
  }
}

function store(run: BoardRun): void {
  const runs = { ...useBoardRuns.getState().runs, [run.workspaceId]: run };
  useBoardRuns.setState({ runs });
  saveRuns(runs);
}

const current = (workspaceId: string) => useBoardRuns.getState().runs[workspaceId];
const same = (run: BoardRun) => current(run.workspaceId)?.id === run.id;

// ---- modes to give back ----------------------------------------------------------------------

function modes(): Record<string, string | null> {
  const v = readJson(MODES_KEY);
  return isRecord(v) ? (v as Record<string, string | null>) : {};
}

function setModeEntry(chatId: string, mode: string | null | undefined): void {
  const m = modes();
  if (mode === undefined) delete m[chatId];
  else m[chatId] = mode;
  if (Object.keys(m).length) writeJson(MODES_KEY, m);
  else {
    removeKey(MODES_KEY);
  }
}

async function giveBackChatMode(chatId: string, mode: string): Promise<void> {
  const agent = boardAgent();
  const set = await agent.setMode(chatId, mode).catch(() => false);
  if (set || !agent.chat(chatId)) {
    setModeEntry(chatId, undefined);
    return;
  }
  agent.saveMode(chatId, mode);
  agent.line(chatId, `Accept edits is still on from the board run — ${permissionModeName(mode)} mode comes back the next time Claude starts in this chat.`);
}

async function giveBack(run: BoardRun): Promise<void> {
  if (run.restoreMode === undefined) return;
  const chat = boardAgent().chat(run.sessionId);
  if (chat && chat.mode === "acceptEdits") await giveBackChatMode(run.sessionId, run.restoreMode ?? "default");
  else setModeEntry(run.sessionId, undefined);
}

// ---- watching turns and chats ----------------------------------------------------------------

let watching = false;

function workspaceName(id: string): string {
  return useWorkspaceState.getState().workspaces.find((w) => w.id === id)?.name ?? "";
}

const tryRead = (root: string): Promise<Board | null> => readBoard(root).catch(() => null);

function watch(): void {
  if (watching) return;
  watching = true;
  const agent = boardAgent();
  agent.onTurnEnd((t) => void onTurnEnd(t));
  agent.onChatsChanged(() => {
    for (const run of Object.values(useBoardRuns.getState().runs)) {
      const chat = agent.chat(run.sessionId);
      if (isGoing(run)) {
        if (!chat) void stopBoardRun(run.workspaceId, run.id, { kind: "error", text: "The chat was closed" });
        else if (chat.phase === "exited") void stopBoardRun(run.workspaceId, run.id, { kind: "error", text: chat.error || "Claude was closed" });
        // A turn can end before its chat settles; the run goes on once the chat is free.
        else if (!run.inTurn && !chatBusy(chat)) void advanceBoardRun(run.workspaceId);
      } else if (run.phase === "paused" && !chat) {
        void stopBoardRun(run.workspaceId, run.id, { kind: "error", text: "The chat was closed" }, false);
      }
    }
  });
}

async function onTurnEnd(t: TurnReport): Promise<void> {
  const run = Object.values(useBoardRuns.getState().runs).find((r) => r.sessionId === t.chatId && isGoing(r));
  if (!run) return;
  const task = run.inTurn ? run.queue[run.index] : undefined;
  if (t.spend && task) recordTaskSpend(run.workspaceId, task.id, t.spend, run.id);
  const board = await tryRead(run.root);
  const now = current(run.workspaceId);
  if (!now || now.id !== run.id || !isGoing(now)) return;
  const next = runTurnEnded(now, board, t, Date.now());
  store(next);
  if (next.phase === "paused") await pauseNotice(next, now);
  else if (!isGoing(next)) await finishBoardRun(next);
  else await advanceBoardRun(next.workspaceId);
}

function send(run: BoardRun, task: RunTask): void {
  boardAgent().send(run.sessionId, runTaskPrompt(task.num));
}

// ---- the flows -------------------------------------------------------------------------------

let counter = 0;

export interface StartRunRequest {
  workspaceId: string;
  tasks: RunTask[];
  sessionId: string | null;
  acceptEdits: boolean;
}

export async function startBoardRun(req: StartRunRequest): Promise<BoardRun | null> {
  const agent = boardAgent();
  const root = boardRootOf(req.workspaceId);
  if (!root || !req.tasks.length || isActive(current(req.workspaceId))) return null;
  if (req.sessionId) {
    const c = agent.chat(req.sessionId);
    if (!c || chatBusy(c)) return null;
  }
  watch();
  const sessionId = req.sessionId ?? agent.newChat(req.workspaceId, root, true);
  const mode = agent.chat(sessionId)?.mode ?? null;
  const switching = req.acceptEdits && EDIT_MODES.includes(mode);
  const now = Date.now();
  const run = newBoardRun({ id: `run-${now.toString(36)}-${++counter}`, workspaceId: req.workspaceId, root, sessionId, queue: req.tasks, ...(switching ? { restoreMode: mode } : {}) }, now);
  store(run);
  agent.setRunMark(sessionId, true);
  if (switching) {
    setModeEntry(sessionId, mode);
    await agent.setMode(sessionId, "acceptEdits").catch(() => false);
  }
  let board: Board;
  try {
    board = await readBoard(root);
  } catch {
    if (same(run)) await stopBoardRun(run.workspaceId, run.id, { kind: "error", text: "The board can't be read" });
    return current(run.workspaceId) ?? null;
  }
  if (!same(run)) return current(run.workspaceId) ?? null;
  const step = nextRunTask(current(run.workspaceId), board, Date.now());
  store(step.run);
  if (step.task) send(step.run, step.task);
  else await finishBoardRun(step.run);
  return current(run.workspaceId) ?? null;
}

async function advanceBoardRun(workspaceId: string): Promise<void> {
  const agent = boardAgent();
  const run = current(workspaceId);
  if (!run || !isGoing(run) || run.inTurn || chatBusy(agent.chat(run.sessionId))) return;
  const board = await tryRead(run.root);
  const now = current(workspaceId);
  if (!now || now.id !== run.id || !isGoing(now) || now.inTurn || chatBusy(agent.chat(now.sessionId))) return;
  if (!board) {
    await stopBoardRun(workspaceId, now.id, { kind: "error", text: "The board can't be read" });
    return;
  }
  const step = nextRunTask(now, board, Date.now());
  store(step.run);
  if (step.task) send(step.run, step.task);
  else await finishBoardRun(step.run);
}

async function stopBoardRun(workspaceId: string, runId: string, stop: RunStop, notify = true): Promise<void> {
  const run = current(workspaceId);
  if (!run || run.id !== runId || !isActive(run)) return;
  let ended = endRun(run, stop, Date.now());
  store(ended);
  if (run.inTurn) {
    const board = await tryRead(run.root);
    if (board && current(workspaceId)?.id === runId) {
      ended = closeRunTurn(ended, board);
      store(ended);
    }
  }
  await finishBoardRun(ended, notify);
}

async function finishBoardRun(run: BoardRun, notify = true): Promise<void> {
  const agent = boardAgent();
  agent.setRunMark(run.sessionId, false);
  await giveBack(run);
  if (!notify) return;
  const chat = agent.chat(run.sessionId);
  if (chat && !agent.inFront(run.sessionId)) agent.markFinished(run.sessionId);
  const n = runNotice(run, workspaceName(run.workspaceId));
  const toChat = n.to === "chat" && !!chat;
  agent.notice(run.sessionId, {
    kind: n.kind,
    title: n.title,
    body: n.body,
    duration: n.to === "chat" ? 15_000 : 10_000,
    action: toChat ? { label: "Open chat", run: () => goToRunChat(run) } : { label: "Open board", run: () => openTaskBoard(run.workspaceId) },
  });
}

async function pauseNotice(run: BoardRun, before: BoardRun): Promise<void> {
  const agent = boardAgent();
  agent.setRunMark(run.sessionId, false);
  await giveBack(before);
  agent.notice(run.sessionId, {
    kind: "warning",
    title: `Board run paused · ${workspaceName(run.workspaceId)}`,
    body: `${run.pausedBy?.text || "A usage limit was reached."} It can go on when the limit resets.`,
    duration: 15_000,
    action:
      run.pausedBy?.resetsAt != null
        ? { label: "Continue when it resets", run: () => void continueRunAtReset(run.workspaceId) }
        : { label: "Open board", run: () => openTaskBoard(run.workspaceId) },
  });
}

function goToRunChat(run: BoardRun): void {
  useWorkspaceState.getState().focusWorkspace(run.workspaceId);
  boardAgent().focusChat(run.sessionId);
}

export function askBoardRunStop(workspaceId: string): void {
  const run = current(workspaceId);
  if (!run || !isGoing(run)) return;
  store({ ...run, phase: "stopping" });
  if (!run.inTurn) void advanceBoardRun(workspaceId);
}

export function keepBoardRunGoing(workspaceId: string): void {
  const run = current(workspaceId);
  if (run?.phase === "stopping") store({ ...run, phase: "running" });
}

export async function stopBoardRunNow(workspaceId: string): Promise<void> {
  const run = current(workspaceId);
  if (!run || !isActive(run)) return;
  if (isGoing(run)) boardAgent().interrupt(run.sessionId);
  await stopBoardRun(workspaceId, run.id, { kind: "user", text: "Stopped" }, false);
}

const resuming = new Set<string>();

export async function resumeBoardRun(workspaceId: string): Promise<BoardRun | null> {
  const agent = boardAgent();
  const run = current(workspaceId);
  if (!run || run.phase !== "paused" || resuming.has(run.id)) return null;
  const chat = agent.chat(run.sessionId);
  if (!chat) {
    await stopBoardRun(workspaceId, run.id, { kind: "error", text: "The chat was closed" });
    return null;
  }
  if (chatBusy(chat)) return null;
  resuming.add(run.id);
  try {
    watch();
    const board = await tryRead(run.root);
    if (!board) {
      await stopBoardRun(workspaceId, run.id, { kind: "error", text: "The board can't be read" });
      return current(workspaceId) ?? null;
    }
    const mode = agent.chat(run.sessionId)?.mode ?? null;
    const switching = !!run.resumeEdits && EDIT_MODES.includes(mode);
    const step = resumeRun(current(workspaceId)!, board, Date.now());
    const next = switching ? { ...step.run, restoreMode: mode } : step.run;
    store(next);
    if (step.task) {
      agent.setRunMark(run.sessionId, true);
      if (switching) {
        setModeEntry(run.sessionId, mode);
        await agent.setMode(run.sessionId, "acceptEdits").catch(() => false);
      }
      send(next, step.task);
    } else {
      await finishBoardRun(next);
    }
    return current(workspaceId) ?? null;
  } finally {
    resuming.delete(run.id);
  }
}

/** Has the workspace's paused board run resume by itself when the limit that paused it resets. */
export function continueRunAtReset(workspaceId: string): LimitSchedule | null {
  const run = useBoardRuns.getState().runs[workspaceId];
  const pause = run?.phase === "paused" ? run.pausedBy : undefined;
  if (!run || pause?.resetsAt == null) return null;
  const name = workspaceName(workspaceId).trim() || "Claude";
  const s = scheduleAtReset({
    key: scheduleKeys.resume(run.id),
    workspaceId,
    label: `The board run · ${name}`,
    window: pause.window,
    at: goAt(pause.resetsAt),
    stillWanted: () => {
      const live = useBoardRuns.getState().runs[workspaceId];
      return live?.id === run.id && live.phase === "paused";
    },
    run: async () => {
      if (await resumeBoardRun(workspaceId)) return;
      toast.push({ kind: "warning", title: "The board run didn't go on", body: `${name}: its chat is busy or gone — resume it from the board.`, duration: 12_000 });
    },
  });
  toldScheduled(s, `The board run goes on ${resetPhrase(s.at, Date.now())}`);
  return s;
}

export function dismissBoardRun(workspaceId: string): void {
  const run = current(workspaceId);
  if (!run || isActive(run)) return;
  const runs = { ...useBoardRuns.getState().runs };
  delete runs[workspaceId];
  useBoardRuns.setState({ runs });
  saveRuns(runs);
}

export function openBoardRunSheet(workspaceId: string): void {
  window.dispatchEvent(new CustomEvent("caldrow:open-tasks", { detail: { workspaceId, run: true } }));
}

// ---- start of the page and sign-out ------------------------------------------------------------

const text = (v: unknown) => typeof v === "string" && v.length > 0;
const finite = (v: unknown) => typeof v === "number" && Number.isFinite(v);
const isRunTask = (v: unknown) => isRecord(v) && text(v.id) && finite(v.num) && typeof v.title === "string";

export function storedRun(v: unknown): BoardRun | null {
  if (!isRecord(v) || !text(v.id) || !text(v.workspaceId) || !text(v.root) || !text(v.sessionId)) return null;
  if (!Array.isArray(v.queue) || !v.queue.length || !v.queue.every(isRunTask)) return null;
  if (!Array.isArray(v.results) || !v.results.every(isRunTask)) return null;
  if (!finite(v.index) || (v.index as number) < -1 || (v.index as number) >= v.queue.length) return null;
  if (typeof v.inTurn !== "boolean" || !finite(v.startedAt) || !["running", "stopping", "paused"].includes(v.phase as string)) return null;
  const run = { ...v } as unknown as BoardRun;
  const p = v.pausedBy;
  if (!(isRecord(p) && p.kind === "limit" && (p.window === null || typeof p.window === "string") && (p.resetsAt === null || finite(p.resetsAt)) && typeof p.text === "string")) delete run.pausedBy;
  else run.pausedBy = { kind: "limit", window: p.window as string | null, resetsAt: p.resetsAt as number | null, text: (p.text as string).slice(0, PAUSE_TEXT_MAX) };
  return run;
}

export function restoreBoardRuns(): void {
  const agent = boardAgent();
  for (const [chatId, mode] of Object.entries(modes())) {
    if (agent.chat(chatId)?.mode === "acceptEdits") agent.saveMode(chatId, mode ?? "default");
  }
  removeKey(MODES_KEY);
  const stored = readJson(RUNS_KEY);
  const list = (Array.isArray(stored) ? stored : []).map(storedRun).filter((r): r is BoardRun => r !== null);
  for (const run of list) {
    if (isActive(current(run.workspaceId))) continue;
    const chat = agent.chat(run.sessionId);
    const paused = pauseRun(run);
    store(paused);
    if (!chat || run.phase === "stopping") void stopBoardRun(run.workspaceId, paused.id, { kind: "user", text: "The app was closed" }, false);
  }
  if (Object.values(useBoardRuns.getState().runs).some((r) => r.phase === "paused")) watch();
}

export async function stopAllBoardRuns(): Promise<void> {
  for (const id of Object.keys(useBoardRuns.getState().runs)) await stopBoardRunNow(id);
  useBoardRuns.setState({ runs: {} });
  saveRuns({});
}

/** Forgets every run and the watch (tests). */
export function resetBoardRuns(): void {
  watching = false;
  useBoardRuns.setState({ runs: {} });
}
