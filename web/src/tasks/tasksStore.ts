// The page's task boards: loaded boards by root folder, their git sharing state, which tasks were
// touched lately, and the one queue through which every board read and change runs, so that two
// changes never start from the same reading.
import { useEffect } from "react";
import { create } from "zustand";
import { errorText } from "../ipc/errors";
import { emitPageEvent } from "../lib/events";
import { useWorkspaceState } from "../state/workspaceState";
import { boardJson, parseBoard, removedTaskIds, stampEventAuthor, type Board, type BoardChange, type By } from "./model";
import { taskCommands, type BoardSharing } from "./commands";
import { myDisplayName } from "./people";
import { requestSyncSoon } from "../state/syncRuns";
import { markBoardDirty } from "./taskSyncStore";

export interface BoardEntry {
  board: Board | null;
  loading: boolean;
  error: string | null;
}

export interface TasksState {
  boards: Record<string, BoardEntry>;
  sharing: Record<string, BoardSharing>;
  touched: Record<string, { at: number; by: By }>;
}

export const TOUCH_MS = 60_000;
const SHARING_FRESH_MS = 15_000;
const WRITE_ATTEMPTS = 3;
export const EMPTY_ENTRY: BoardEntry = { board: null, loading: false, error: null };

export const useTasks = create<TasksState>()(() => ({ boards: {}, sharing: {}, touched: {} }));

function setEntry(root: string, patch: Partial<BoardEntry>): void {
  useTasks.setState((s) => ({ boards: { ...s.boards, [root]: { ...(s.boards[root] ?? EMPTY_ENTRY), ...patch } } }));
}

/** The workspace's team board id, when its board is shared with people. */
export function teamBoardOf(w: unknown): string | null {
  const id = (w as { teamBoard?: unknown } | null | undefined)?.teamBoard;
  return typeof id === "string" && id ? id : null;
}

export function boardRootOf(workspaceId: string | null | undefined): string | null {
  if (!workspaceId) return null;
  const w = useWorkspaceState.getState().workspaces.find((x) => x.id === workspaceId);
  const cwd = w?.cwd?.trim();
  return cwd || null;
}

// ---- the board queue ------------------------------------------------------------------------

let tail: Promise<unknown> = Promise.resolve();

function queued<T>(work: () => Promise<T>): Promise<T> {
  const run = tail.then(work, work);
  tail = run.catch(() => undefined);
  return run;
}

export async function fetchBoard(root: string): Promise<Board> {
  return parseBoard(await taskCommands.tasksRead(root));
}

const loads = new Map<string, Promise<void>>();

export function loadBoard(root: string): Promise<void> {
  const going = loads.get(root);
  if (going) return going;
  setEntry(root, { loading: true });
  const p = queued(async () => {
    try {
      setEntry(root, { board: await fetchBoard(root), loading: false, error: null });
    } catch (e) {
      setEntry(root, { loading: false, error: errorText(e) });
    }
  }).finally(() => loads.delete(root));
  loads.set(root, p);
  return p;
}

export function readBoard(root: string): Promise<Board> {
  return queued(() => fetchBoard(root));
}

export function changeBoard<R>(root: string, change: (board: Board) => BoardChange<R>, by: By): Promise<R> {
  return queued(async () => {
    let before = await fetchBoard(root);
    let done = change(before);
    if (!useTasks.getState().sharing[root]) await loadSharing(root);
    let after = stampEventAuthor(before, done.board, eventAuthor(root));
    for (let attempt = 1; after !== before; attempt++) {
      try {
        await taskCommands.tasksWrite(root, boardJson(after), removedTaskIds(before, after), before.syncRev ?? null);
        markBoardDirty(root);
        requestSyncSoon();
        break;
      } catch (e) {
        if (attempt >= WRITE_ATTEMPTS || !errorText(e).includes("TASKS_CHANGED")) throw e;
        before = await fetchBoard(root);
        done = change(before);
        after = stampEventAuthor(before, done.board, eventAuthor(root));
      }
    }
    setEntry(root, { board: after, error: null });
    if (done.touched?.length) {
      const now = Date.now();
      const touched = Object.fromEntries(Object.entries(useTasks.getState().touched).filter(([, t]) => now - t.at < TOUCH_MS));
      for (const id of done.touched) touched[id] = { at: now, by };
      useTasks.setState({ touched });
    }
    return done.result;
  });
}

// ---- git sharing ----------------------------------------------------------------------------

const sharingAsked = new Map<string, { at: number; p: Promise<BoardSharing | null> }>();

export function loadSharing(root: string, force = false): Promise<BoardSharing | null> {
  const asked = sharingAsked.get(root);
  if (asked && !force && useTasks.getState().sharing[root] && Date.now() - asked.at < SHARING_FRESH_MS) return asked.p;
  const p = taskCommands
    .tasksSharing(root)
    .then((s) => {
      useTasks.setState((st) => ({ sharing: { ...st.sharing, [root]: s } }));
      return s;
    })
    .catch(() => null);
  sharingAsked.set(root, { at: Date.now(), p });
  return p;
}

export async function setBoardShared(root: string, shared: boolean): Promise<BoardSharing> {
  const s = await taskCommands.tasksSetShared(root, shared);
  sharingAsked.set(root, { at: Date.now(), p: Promise.resolve(s) });
  useTasks.setState((st) => ({ sharing: { ...st.sharing, [root]: s } }));
  return s;
}

export function eventAuthor(root: string): string {
  const team = useWorkspaceState.getState().workspaces.some((w) => teamBoardOf(w) && boardRootOf(w.id) === root);
  if (team) return myDisplayName();
  return useTasks.getState().sharing[root]?.me ?? "";
}

export function useBoard(root: string | null): BoardEntry {
  const entry = useTasks((s) => (root ? s.boards[root] : undefined)) ?? EMPTY_ENTRY;
  useEffect(() => {
    if (!root) return;
    const st = useTasks.getState();
    if (!st.boards[root]) void loadBoard(root);
    if (!st.sharing[root]) void loadSharing(root);
    const onFocus = () => {
      void loadBoard(root);
      void loadSharing(root);
    };
    window.addEventListener("focus", onFocus);
    return () => window.removeEventListener("focus", onFocus);
  }, [root]);
  return entry;
}

export function openTaskBoard(workspaceId: string, task?: number): void {
  emitPageEvent("open-tasks", { workspaceId, task });
}

/** Forgets every board (tests). */
export function resetTasksStore(): void {
  tail = Promise.resolve();
  loads.clear();
  sharingAsked.clear();
  useTasks.setState({ boards: {}, sharing: {}, touched: {} });
}
