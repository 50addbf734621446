// The page's store of workspaces (a cache of the back end's answers) and of the user's open sessions.
import { create } from "zustand";
import { commands, ignoreFailure, type LoadIssue, type WorkspacePatch, type WorkspaceView, type WorktreeInfo } from "../ipc/commands";
import { errorText } from "../ipc/errors";
import { onPageEvent } from "../lib/events";
import { isRecord, readJson, readRaw, storeKey, writeJson } from "../lib/storage";
import { newSessionId } from "../lib/ids";
import { storedRestoreLayout } from "./settings";
import { pageRestartReason } from "./pageRestart";
import { showLoadIssue, WORKSPACES } from "./loadIssues";
import { useRecents } from "./recents";
import { forgetSession, isSessionBusy } from "./sessionHooks";
import { requestSync, requestSyncSoon } from "./syncRuns";

export const SESSIONS_KEY = storeKey("caldrow.sessions.v1", "Sessions");
export const FOCUS_KEY = storeKey("caldrow.focus.v1", "Sessions");

export interface SessionEntry {
  id: string;
  workspaceId: string;
  createdAt: number;
  cwd?: string | null;
  position?: number;
  kind?: string;
  argv?: string[];
  hostId?: string;
  hostLabel?: string;
  agentView?: "chat" | "terminal";
  chatAgent?: string;
  oneShot?: true;
  worktree?: WorktreeInfo & { id?: string };
  chatCwd?: string;
  name?: string | null;
  splitChildId?: string | null;
  splitDirection?: string | null;
  splitFraction?: number;
  claudeSessionId?: string | null;
  [key: string]: unknown;
}

export interface OpenSessionOptions {
  initialCwd?: string | null;
  kind?: string;
  argv?: string[];
  hostId?: string;
  hostLabel?: string;
  agentView?: "chat" | "terminal";
  chatAgent?: string;
  oneShot?: boolean;
  worktree?: SessionEntry["worktree"];
  name?: string;
  background?: boolean;
}

interface WorkspaceStateData {
  workspaces: WorkspaceView[];
  sessions: SessionEntry[];
  focusedWorkspaceId: string | null;
  focusedSessionId: string | null;
  zoomedByWorkspace: Record<string, string>;
  broadcastWorkspaceIds: string[];
  loading: boolean;
  /** The first workspace list has arrived. */
  loaded: boolean;
  error: string | null;
  loadIssue: LoadIssue | null;
  missingFolders: string[];
}

interface WorkspaceStateOps {
  refresh(): Promise<void>;
  checkFolders(): Promise<void>;
  createWorkspace(a: { name: string; agent: string; color: string; cwd?: string | null; worktree?: { repo: string; branch: string } | null }): Promise<WorkspaceView>;
  updateWorkspace(id: string, patch: WorkspacePatch): Promise<WorkspaceView>;
  renameWorkspace(id: string, name: string): Promise<WorkspaceView>;
  duplicateWorkspace(id: string): Promise<WorkspaceView>;
  restoreWorkspace(id: string): Promise<{ workspace: WorkspaceView; [k: string]: unknown }>;
  setShared(id: string, shared: boolean): Promise<WorkspaceView>;
  setFolder(id: string, path: string): Promise<WorkspaceView>;
  reorderWorkspaces(ids: string[]): Promise<void>;
  deleteWorkspace(id: string, opts?: { discardWorktreeChanges?: boolean; everywhere?: boolean }): Promise<Record<string, unknown>>;
  focusWorkspace(id: string | null): void;
  focusSession(id: string): void;
  openSession(workspaceId: string, options?: string | null | OpenSessionOptions): SessionEntry;
  reorderSessions(workspaceId: string, ids: string[]): void;
  closeSession(id: string): void;
  closeWorkspaceSessions(workspaceId: string, mode: "idle" | "all"): { killed: number; kept: number };
  renameSession(id: string, name: string): void;
  patchSession(id: string, fields: Partial<SessionEntry>): void;
  setSessionCwd(id: string, cwd: string): void;
  toggleZoom(id: string): void;
  setZoom(id: string | null): void;
  toggleBroadcast(workspaceId: string): void;
  mergeIntoSplit(a: string, b: string, direction: string): void;
  unsplitSession(id: string): void;
  setSplitFraction(id: string, f: number): void;
}

export type WorkspaceState = WorkspaceStateData & WorkspaceStateOps;

// ---- start-up reads -------------------------------------------------------------------------

function readStoredSessions(): unknown[] {
  const v = readJson(SESSIONS_KEY);
  return Array.isArray(v) ? v : [];
}

function isSessionEntry(v: unknown): v is SessionEntry {
  return isRecord(v) && typeof v.id === "string" && typeof v.workspaceId === "string";
}

/** Every session id the earlier page left in storage, restored or not. */
export function storedSessionIds(): string[] {
  return readStoredSessions().filter(isSessionEntry).map((s) => s.id);
}

/** The sessions this page starts with: the stored ones when the layout is restored; every one the
 *  gone page showed when this page replaced it after its web process died (they still run). */
export function initialSessions(): SessionEntry[] {
  const restarted = pageRestartReason() !== null;
  if (!restarted && !storedRestoreLayout()) return [];
  return readStoredSessions()
    .filter(isSessionEntry)
    .filter((s) => restarted || !s.oneShot)
    .map((s) => ({ ...s, createdAt: typeof s.createdAt === "number" ? s.createdAt : 0 }));
}

/** The store's data as a page start finds it: stored sessions and focus, nothing loaded yet. */
function freshData(focus: ReturnType<typeof initialFocus>) {
  return {
    workspaces: [],
    sessions: initialSessions(),
    focusedWorkspaceId: focus.focusedWorkspaceId,
    focusedSessionId: focus.focusedSessionId,
    zoomedByWorkspace: {},
    broadcastWorkspaceIds: [],
    loading: false,
    loaded: false,
    error: null,
    loadIssue: null,
    missingFolders: [],
  } satisfies Partial<WorkspaceState>;
}

function initialFocus(): { focusedWorkspaceId: string | null; focusedSessionId: string | null; recorded: boolean } {
  const recorded = readRaw(FOCUS_KEY) != null;
  const v = readJson(FOCUS_KEY);
  const str = (x: unknown) => (typeof x === "string" ? x : null);
  return isRecord(v)
    ? { focusedWorkspaceId: str(v.focusedWorkspaceId), focusedSessionId: str(v.focusedSessionId), recorded }
    : { focusedWorkspaceId: null, focusedSessionId: null, recorded };
}

// ---- page-lifetime bookkeeping ---------------------------------------------------------------

let heldAside: SessionEntry[] = [];
let focusEverSet = false;
let firstRefreshDone = false;
let refreshRun: Promise<void> | null = null;
let refreshNext: Promise<void> | null = null;

function newestOf(sessions: SessionEntry[], workspaceId: string | null): SessionEntry | null {
  let best: SessionEntry | null = null;
  for (const s of sessions) if (s.workspaceId === workspaceId && (!best || s.createdAt > best.createdAt)) best = s;
  return best;
}

function replaceIn(list: WorkspaceView[], w: WorkspaceView): WorkspaceView[] {
  return list.some((x) => x.id === w.id) ? list.map((x) => (x.id === w.id ? w : x)) : [...list, w];
}

function sameSet(a: string[], b: string[]): boolean {
  const sa = new Set(a);
  return a.length === b.length && b.every((x) => sa.has(x)) && new Set(b).size === sa.size;
}

// ---- the store -------------------------------------------------------------------------------

function createState() {
  const focus = initialFocus();
  focusEverSet = focus.recorded;
  return create<WorkspaceState>()((set, get) => {
    const setSessions = (sessions: SessionEntry[], extra: Partial<WorkspaceStateData> = {}) => set({ sessions, ...extra });

    const dropSessionIds = (ids: Set<string>) => {
      const s = get();
      for (const id of ids) forgetSession(id);
      const sessions = s.sessions.filter((x) => !ids.has(x.id));
      const cleared = sessions.map((x) => (x.splitChildId && ids.has(x.splitChildId) ? { ...x, splitChildId: null, splitDirection: null } : x));
      const zoomed = Object.fromEntries(Object.entries(s.zoomedByWorkspace).filter(([, sid]) => !ids.has(sid)));
      let focusedSessionId = s.focusedSessionId;
      if (focusedSessionId && ids.has(focusedSessionId)) {
        const gone = s.sessions.find((x) => x.id === focusedSessionId);
        focusedSessionId = newestOf(cleared, gone?.workspaceId ?? null)?.id ?? null;
      }
      set({ sessions: cleared, zoomedByWorkspace: zoomed, focusedSessionId });
    };

    return {
      ...freshData(focus),

      refresh() {
        // A change announced while a listing is under way may have missed it: one more listing follows
        // that run, shared by every ask meanwhile.
        if (refreshRun) {
          refreshNext ??= refreshRun.then(() => {
            refreshNext = null;
            return get().refresh();
          });
          return refreshNext;
        }
        refreshRun = (async () => {
          set({ loading: true, error: null });
          try {
            const list = await commands.workspaceList();
            if (!firstRefreshDone) {
              firstRefreshDone = true;
              const issue = await commands.workspaceLoadIssue().catch(() => null);
              if (issue) {
                set({ loadIssue: issue });
                showLoadIssue(issue, WORKSPACES);
              }
            }
            const s = get();
            const ids = new Set(list.map((w) => w.id));
            const all = [...s.sessions, ...heldAside];
            // The same sessions stay the same list: nothing is stored again or laid out anew.
            const keepsAll = heldAside.length === 0 && s.sessions.every((x) => ids.has(x.workspaceId));
            const kept = keepsAll ? s.sessions : all.filter((x) => ids.has(x.workspaceId));
            heldAside = s.loadIssue ? all.filter((x) => !ids.has(x.workspaceId)) : [];
            let focusedWorkspaceId = s.focusedWorkspaceId;
            if (focusedWorkspaceId ? !ids.has(focusedWorkspaceId) : !focusEverSet) focusedWorkspaceId = list[0]?.id ?? null;
            focusEverSet = true;
            let focusedSessionId = s.focusedSessionId;
            if (!focusedSessionId || !kept.some((x) => x.id === focusedSessionId)) {
              focusedSessionId = newestOf(kept, focusedWorkspaceId)?.id ?? null;
            }
            const zoomedByWorkspace = Object.fromEntries(
              Object.entries(s.zoomedByWorkspace).filter(([wid, sid]) => ids.has(wid) && kept.some((x) => x.id === sid && x.workspaceId === wid)),
            );
            set({ workspaces: list, sessions: kept, focusedWorkspaceId, focusedSessionId, zoomedByWorkspace, loading: false, loaded: true });
            void get().checkFolders();
          } catch (error) {
            set({ loading: false, error: errorText(error) });
          } finally {
            refreshRun = null;
          }
        })();
        return refreshRun;
      },

      async checkFolders() {
        try {
          const ids = await commands.workspaceMissingFolders();
          if (Array.isArray(ids) && !sameSet(ids, get().missingFolders)) set({ missingFolders: ids });
        } catch {
          // The folder check is advisory.
        }
      },

      async createWorkspace({ name, agent, color, cwd, worktree }) {
        const w = await commands.workspaceCreate({ name, agent, color, cwd: cwd ?? null, worktree: worktree ?? null });
        focusEverSet = true;
        set((s) => ({ workspaces: replaceIn(s.workspaces, w), focusedWorkspaceId: w.id, focusedSessionId: null }));
        useRecents.getState().touch(w.id);
        requestSyncSoon();
        return w;
      },

      async updateWorkspace(id, patch) {
        const w = await commands.workspaceUpdate(id, patch);
        set((s) => ({ workspaces: replaceIn(s.workspaces, w) }));
        requestSyncSoon();
        if ("cwd" in patch) void get().checkFolders();
        return w;
      },

      async renameWorkspace(id, name) {
        const w = await commands.workspaceRename(id, name);
        set((s) => ({ workspaces: replaceIn(s.workspaces, w) }));
        requestSyncSoon();
        return w;
      },

      async duplicateWorkspace(id) {
        const w = await commands.workspaceDuplicate(id);
        set((s) => ({ workspaces: [...s.workspaces, w] }));
        requestSyncSoon();
        return w;
      },

      async restoreWorkspace(id) {
        const answer = await commands.workspaceRestore(id);
        if (answer?.workspace) set((s) => ({ workspaces: replaceIn(s.workspaces, answer.workspace) }));
        requestSyncSoon();
        void get().checkFolders();
        return answer;
      },

      async setShared(id, shared) {
        const w = await commands.workspaceSetShared(id, shared);
        set((s) => ({ workspaces: replaceIn(s.workspaces, w) }));
        void requestSync();
        return w;
      },

      async setFolder(id, path) {
        const w = await commands.workspaceSetFolder(id, path);
        set((s) => ({ workspaces: replaceIn(s.workspaces, w) }));
        void get().checkFolders();
        return w;
      },

      async reorderWorkspaces(ids) {
        const before = get().workspaces;
        const first = ids.map((id) => before.find((w) => w.id === id)).filter((w): w is WorkspaceView => !!w).map((w, i) => ({ ...w, position: i + 1 }));
        set({ workspaces: [...first, ...before.filter((w) => !ids.includes(w.id))] });
        try {
          const list = await commands.workspaceReorder(ids);
          set({ workspaces: list, error: null });
          requestSyncSoon();
        } catch (error) {
          set({ workspaces: before, error: errorText(error) });
        }
      },

      async deleteWorkspace(id, opts = {}) {
        const answer = await commands.workspaceDelete(id, opts.discardWorktreeChanges ?? false, opts.everywhere ?? false);
        const s = get();
        const gone = s.sessions.filter((x) => x.workspaceId === id);
        for (const x of gone) ignoreFailure(commands.ptyKill(x.id));
        for (const x of gone) forgetSession(x.id);
        const sessions = s.sessions.filter((x) => x.workspaceId !== id);
        const workspaces = s.workspaces.filter((w) => w.id !== id);
        const zoomed = { ...s.zoomedByWorkspace };
        delete zoomed[id];
        let { focusedWorkspaceId, focusedSessionId } = s;
        if (focusedWorkspaceId === id) {
          focusedWorkspaceId = workspaces[0]?.id ?? null;
          focusedSessionId = newestOf(sessions, focusedWorkspaceId)?.id ?? null;
        }
        set({ workspaces, sessions, zoomedByWorkspace: zoomed, focusedWorkspaceId, focusedSessionId, missingFolders: s.missingFolders.filter((m) => m !== id) });
        useRecents.getState().remove(id);
        requestSyncSoon();
        return answer ?? {};
      },

      focusWorkspace(id) {
        focusEverSet = true;
        const s = get();
        if (s.focusedWorkspaceId === id) return;
        if (id == null) {
          set({ focusedWorkspaceId: null });
          return;
        }
        const zoomed = s.zoomedByWorkspace[id];
        const session = zoomed && s.sessions.some((x) => x.id === zoomed && x.workspaceId === id) ? zoomed : newestOf(s.sessions, id)?.id ?? null;
        set({ focusedWorkspaceId: id, focusedSessionId: session });
        useRecents.getState().touch(id);
      },

      focusSession(id) {
        const x = get().sessions.find((s) => s.id === id);
        if (!x) return;
        focusEverSet = true;
        const s = get();
        const patch: Partial<WorkspaceStateData> = { focusedSessionId: id, focusedWorkspaceId: x.workspaceId };
        // A full view follows the focus.
        if (s.zoomedByWorkspace[x.workspaceId] && s.zoomedByWorkspace[x.workspaceId] !== id) {
          patch.zoomedByWorkspace = { ...s.zoomedByWorkspace, [x.workspaceId]: id };
        }
        set(patch);
        if (s.focusedWorkspaceId !== x.workspaceId) useRecents.getState().touch(x.workspaceId);
      },

      openSession(workspaceId, options) {
        const s = get();
        const opts: OpenSessionOptions = typeof options === "string" ? { initialCwd: options } : options ?? {};
        let cwd = opts.initialCwd ?? null;
        if (cwd == null) {
          const focused = s.sessions.find((x) => x.id === s.focusedSessionId);
          cwd = focused && focused.workspaceId === workspaceId ? focused.cwd ?? null : newestOf(s.sessions, workspaceId)?.cwd ?? null;
        }
        const positions = s.sessions.filter((x) => x.workspaceId === workspaceId).map((x) => x.position ?? 0);
        const entry: SessionEntry = {
          id: newSessionId(),
          workspaceId,
          createdAt: Date.now(),
          cwd,
          position: (positions.length ? Math.max(...positions) : 0) + 1,
        };
        if (opts.kind) entry.kind = opts.kind;
        if (opts.argv) entry.argv = opts.argv;
        if (opts.hostId) entry.hostId = opts.hostId;
        if (opts.hostLabel) entry.hostLabel = opts.hostLabel;
        if (opts.agentView) entry.agentView = opts.agentView;
        if (opts.chatAgent && opts.chatAgent !== "claude") entry.chatAgent = opts.chatAgent;
        if (opts.oneShot) entry.oneShot = true;
        if (opts.worktree) {
          entry.worktree = opts.worktree;
          if (opts.agentView === "chat") entry.chatCwd = opts.worktree.path;
        }
        if (opts.name && opts.name.trim()) entry.name = opts.name.trim();
        const patch: Partial<WorkspaceStateData> = { sessions: [...s.sessions, entry] };
        if (!opts.background) {
          patch.focusedSessionId = entry.id;
          patch.focusedWorkspaceId = workspaceId;
          focusEverSet = true;
        }
        set(patch);
        return entry;
      },

      reorderSessions(workspaceId, ids) {
        const pos = new Map(ids.map((id, i) => [id, i + 1]));
        setSessions(get().sessions.map((x) => (x.workspaceId === workspaceId && pos.has(x.id) ? { ...x, position: pos.get(x.id) } : x)));
      },

      closeSession(id) {
        ignoreFailure(commands.ptyKill(id));
        dropSessionIds(new Set([id]));
      },

      closeWorkspaceSessions(workspaceId, mode) {
        const mine = get().sessions.filter((x) => x.workspaceId === workspaceId && x.kind !== "ssh");
        if (mode === "all") {
          for (const x of mine) ignoreFailure(commands.ptyKill(x.id));
          dropSessionIds(new Set(mine.map((x) => x.id)));
          return { killed: mine.length, kept: 0 };
        }
        const keep = mine.filter((x) => isSessionBusy(x.id) || !!x.claudeSessionId);
        if (keep.length === 0) return { killed: 0, kept: 0 };
        const close = mine.filter((x) => !keep.includes(x));
        for (const x of close) ignoreFailure(commands.ptyKill(x.id));
        dropSessionIds(new Set(close.map((x) => x.id)));
        return { killed: close.length, kept: keep.length };
      },

      renameSession(id, name) {
        const t = name.trim();
        get().patchSession(id, { name: t || null });
      },

      patchSession(id, fields) {
        const cur = get().sessions.find((x) => x.id === id);
        if (!cur) return;
        const changed = Object.entries(fields).some(([k, v]) => JSON.stringify(cur[k]) !== JSON.stringify(v));
        if (!changed) return;
        setSessions(get().sessions.map((x) => (x.id === id ? { ...x, ...fields } : x)));
      },

      setSessionCwd(id, cwd) {
        get().patchSession(id, { cwd });
      },

      toggleZoom(id) {
        const x = get().sessions.find((s) => s.id === id);
        if (!x) return;
        const zoomed = { ...get().zoomedByWorkspace };
        if (zoomed[x.workspaceId] === id) delete zoomed[x.workspaceId];
        else zoomed[x.workspaceId] = id;
        set({ zoomedByWorkspace: zoomed, focusedSessionId: id, focusedWorkspaceId: x.workspaceId });
      },

      setZoom(id) {
        const s = get();
        if (id == null) {
          if (!s.focusedWorkspaceId) return;
          const zoomed = { ...s.zoomedByWorkspace };
          delete zoomed[s.focusedWorkspaceId];
          set({ zoomedByWorkspace: zoomed });
          return;
        }
        const x = s.sessions.find((e) => e.id === id);
        if (x) set({ zoomedByWorkspace: { ...s.zoomedByWorkspace, [x.workspaceId]: id } });
      },

      mergeIntoSplit(a, b, direction) {
        const list = get().sessions;
        const sa = list.find((x) => x.id === a);
        const sb = list.find((x) => x.id === b);
        if (!sa || !sb || a === b || sa.workspaceId !== sb.workspaceId) return;
        const inSplit = (id: string) => list.some((x) => x.id === id && x.splitChildId) || list.some((x) => x.splitChildId === id);
        if (inSplit(a) || inSplit(b)) return;
        get().patchSession(a, { splitChildId: b, splitDirection: direction, splitFraction: 0.5 });
      },

      unsplitSession(id) {
        get().patchSession(id, { splitChildId: null, splitDirection: null, splitFraction: undefined });
      },

      setSplitFraction(id, f) {
        get().patchSession(id, { splitFraction: Math.min(0.9, Math.max(0.1, f)) });
      },

      toggleBroadcast(workspaceId) {
        const cur = get().broadcastWorkspaceIds;
        set({ broadcastWorkspaceIds: cur.includes(workspaceId) ? cur.filter((w) => w !== workspaceId) : [...cur, workspaceId] });
      },
    };
  });
}

export const useWorkspaceState = createState();

// Sessions (with any held aside) and focus are written on every change.
useWorkspaceState.subscribe((s, prev) => {
  if (s.sessions !== prev.sessions) writeJson(SESSIONS_KEY, [...s.sessions, ...heldAside]);
  if (s.focusedWorkspaceId !== prev.focusedWorkspaceId || s.focusedSessionId !== prev.focusedSessionId) {
    writeJson(FOCUS_KEY, { focusedWorkspaceId: s.focusedWorkspaceId, focusedSessionId: s.focusedSessionId });
  }
});

/**
 * Runs `act` once the first reading of the workspaces is over, at once when it already is; answers
 * a function that drops `act` while it still waits.
 */
function afterWorkspacesRead(act: () => void): () => void {
  const over = (s: WorkspaceState) => s.loaded || s.error !== null;
  if (over(useWorkspaceState.getState())) {
    act();
    return () => undefined;
  }
  const off = useWorkspaceState.subscribe((s) => {
    if (!over(s)) return;
    off();
    act();
  });
  return off;
}

/**
 * Listens for the page event "caldrow:<name>" and hands each one to `handler` once the first
 * reading of the workspaces is over: a view asked for while the page still starts (right after a
 * reload) would otherwise find no workspace and open without one. Of events that wait, the last
 * one counts. Answers the function that stops listening.
 */
export function onPageEventAfterRead<T = Record<string, unknown>>(name: string, handler: (detail: T) => void): () => void {
  let waiting: () => void = () => undefined;
  const off = onPageEvent<T>(name, (detail) => {
    waiting();
    waiting = afterWorkspacesRead(() => handler(detail));
  });
  return () => {
    off();
    waiting();
  };
}

/** Sessions of a workspace in block order: by position, ties by creation. */
export function sessionsOf(sessions: SessionEntry[], workspaceId: string | null): SessionEntry[] {
  return sessions
    .filter((s) => s.workspaceId === workspaceId)
    .sort((a, b) => (a.position ?? 0) - (b.position ?? 0) || a.createdAt - b.createdAt);
}

/** Sessions held aside while the workspace file could not be read (they are not shown). */
export function heldAsideSessions(): SessionEntry[] {
  return heldAside;
}

/** Fresh store state for tests. */
export function resetWorkspaceStateForTests(): void {
  heldAside = [];
  firstRefreshDone = false;
  refreshRun = null;
  const focus = initialFocus();
  focusEverSet = focus.recorded;
  useWorkspaceState.setState(freshData(focus));
}
