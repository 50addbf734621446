// Whether task boards travel through the account: the back end's task-sync status, and the local
// board writes that no sync run has covered yet (they make a board's badge read "Syncing…").
import { create } from "zustand";
import { listen } from "../ipc/bridge";
import { taskCommands, type TaskSyncStatus, type TeamEntry } from "./commands";
import { requestSync } from "../state/syncRuns";

export const SERVER_UPDATE_TEXT = "Task sync needs a server update";

export interface TaskSyncState {
  support: TaskSyncStatus["support"];
  off: string[];
  teams: TeamEntry[];
  lastRunStarted: number | null;
  lastRunOk: boolean;
  /** Workspaces whose pulled tasks wait because their folder isn't on this computer. */
  needsFolder: string[];
  dirty: Record<string, number>;
}

const initial = (): TaskSyncState => ({ support: "unknown", off: [], teams: [], lastRunStarted: null, lastRunOk: true, needsFolder: [], dirty: {} });

export const useTaskSync = create<TaskSyncState>()(initial);

export function resetTaskSync(): void {
  useTaskSync.setState(initial());
}

export function applyTaskSyncStatus(status: TaskSyncStatus): void {
  const lastRunStarted = status.lastRunStarted ?? null;
  const lastRunOk = status.lastRunOk !== false;
  let dirty = useTaskSync.getState().dirty;
  // Writes made before a run that went well have reached the account.
  if (lastRunOk && lastRunStarted != null) dirty = Object.fromEntries(Object.entries(dirty).filter(([, at]) => at >= lastRunStarted));
  useTaskSync.setState({
    dirty,
    support: status.support,
    off: status.off ?? [],
    teams: status.teams ?? [],
    lastRunStarted,
    lastRunOk,
    needsFolder: Array.isArray(status.needsFolder) ? status.needsFolder : [],
  });
}

export function markBoardDirty(root: string, now = Date.now()): void {
  useTaskSync.setState((s) => ({ dirty: { ...s.dirty, [root]: now } }));
}

export async function setBoardSync(workspaceId: string, sync: boolean): Promise<void> {
  applyTaskSyncStatus(await taskCommands.taskSyncSetBoard(workspaceId, sync));
  await requestSync();
}

export function watchTaskSync(onRootChanged: (root: string) => void): () => void {
  let stopped = false;
  const offs: Array<() => void> = [];
  taskCommands.taskSyncStatus().then((s) => !stopped && applyTaskSyncStatus(s), () => undefined);
  try {
    offs.push(listen<TaskSyncStatus>("task-sync-changed", (s) => s && applyTaskSyncStatus(s)));
    offs.push(listen<{ roots?: unknown }>("tasks-changed", (p) => {
      const roots = Array.isArray(p?.roots) ? p.roots : [];
      for (const r of roots) if (typeof r === "string") onRootChanged(r);
    }));
  } catch {
    // Without the shell's bridge (a test page) there is nothing to listen to.
  }
  return () => {
    stopped = true;
    offs.forEach((o) => o());
  };
}

export type SyncBadge = "hidden" | "off" | "syncing" | "synced";

export function boardSyncBadge(
  s: Pick<TaskSyncState, "support" | "off" | "dirty">,
  a: { signedIn: boolean; workspaceId: string | null; workspaceShared: boolean; root: string | null; sharedViaGit: boolean },
): SyncBadge {
  if (!a.signedIn || !a.workspaceId || !a.root || !a.workspaceShared || a.sharedViaGit || s.support !== "supported") return "hidden";
  if (s.off.includes(a.workspaceId)) return "off";
  return s.dirty[a.root] != null ? "syncing" : "synced";
}
