import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { WorkspaceView } from "../ipc/commands";
import { installFakeBridge, type FakeBridge } from "../test/fakeBridge";
import { useToasts } from "../common/toasts";
import { SETTINGS_KEY } from "./settings";
import { FOCUS_KEY, SESSIONS_KEY, heldAsideSessions, resetWorkspaceStateForTests, useWorkspaceState } from "./workspaceState";

const ws = (id: string, extra: Partial<WorkspaceView> = {}): WorkspaceView => ({ id, name: id, agent: "claude", color: "#7c9cff", created_at: 1, ...extra });
const state = () => useWorkspaceState.getState();
let bridge: FakeBridge;
let list: WorkspaceView[];

beforeEach(() => {
  localStorage.clear();
  list = [ws("a"), ws("b")];
  bridge = installFakeBridge({
    workspace_list: () => list,
    workspace_load_issue: () => null,
    workspace_missing_folders: () => [],
    pty_kill: () => null,
    sync_now: () => null,
  });
});
afterEach(() => {
  useToasts.getState().clear();
  vi.useRealTimers();
});

function stored(sessions: unknown[], settings?: object, focus?: object) {
  localStorage.setItem(SESSIONS_KEY, JSON.stringify(sessions));
  if (settings) localStorage.setItem(SETTINGS_KEY, JSON.stringify(settings));
  if (focus) localStorage.setItem(FOCUS_KEY, JSON.stringify(focus));
  resetWorkspaceStateForTests();
}

describe("restoring sessions", () => {
  it("restores valid, non one-shot entries; none when restoreLayout is off", () => {
    const entries = [
      { id: "s1", workspaceId: "a", createdAt: 1 },
      { id: "s2", workspaceId: "a", createdAt: 2, oneShot: true },
      { id: 3, workspaceId: "a" },
    ];
    stored(entries);
    expect(state().sessions.map((s) => s.id)).toEqual(["s1"]);
    stored(entries, { restoreLayout: false });
    expect(state().sessions).toEqual([]);
  });
});

describe("refresh", () => {
  it("focuses the first workspace when no focus was ever recorded, keeps a recorded null", async () => {
    stored([]);
    await state().refresh();
    expect(state().focusedWorkspaceId).toBe("a");
    stored([], undefined, { focusedWorkspaceId: null, focusedSessionId: null });
    await state().refresh();
    expect(state().focusedWorkspaceId).toBeNull();
  });

  it("drops sessions of unlisted workspaces, but holds them aside under a load issue", async () => {
    const entries = [
      { id: "s1", workspaceId: "a", createdAt: 1 },
      { id: "s2", workspaceId: "gone", createdAt: 2 },
    ];
    stored(entries);
    bridge.handlers.workspace_load_issue = () => ({ path: "/x/workspaces.json", backup: null, recovered: 1 });
    await state().refresh();
    expect(state().sessions.map((s) => s.id)).toEqual(["s1"]);
    expect(heldAsideSessions().map((s) => s.id)).toEqual(["s2"]);
    const t = useToasts.getState().toasts[0];
    expect(t).toMatchObject({ kind: "error", title: "Couldn't read your workspaces", duration: 0 });
    expect(t.body).toBe("Recovered 1 workspace. The file was left untouched at /x/workspaces.json — changes can't be saved until it's fixed or moved.");
    state().openSession("a");
    expect(JSON.parse(localStorage.getItem(SESSIONS_KEY)!).map((s: { id: string }) => s.id)).toContain("s2");
  });

  it("keeps the old list and records the error when listing fails", async () => {
    stored([]);
    await state().refresh();
    bridge.handlers.workspace_list = () => {
      throw "disk on fire";
    };
    await state().refresh();
    expect(state().workspaces.map((w) => w.id)).toEqual(["a", "b"]);
    expect(state().error).toBe("disk on fire");
    expect(bridge.callsOf("workspace_load_issue")).toHaveLength(1);
  });

  it("a listing that keeps every session leaves the list, and what is stored, as they were", async () => {
    stored([{ id: "s1", workspaceId: "a", createdAt: 1 }]);
    await state().refresh();
    const sessions = state().sessions;
    // Written by another hand meanwhile (a test preparing the next start): not this page's to overwrite.
    const other = JSON.stringify([{ id: "elsewhere", workspaceId: "b", createdAt: 9 }]);
    localStorage.setItem(SESSIONS_KEY, other);
    list = [ws("a"), ws("b"), ws("c")];
    await state().refresh();
    expect(state().workspaces.map((w) => w.id)).toEqual(["a", "b", "c"]);
    expect(state().sessions).toBe(sessions);
    expect(localStorage.getItem(SESSIONS_KEY)).toBe(other);
    // A session whose workspace is gone is dropped and the list stored again.
    list = [ws("b")];
    await state().refresh();
    expect(state().sessions).toEqual([]);
    expect(JSON.parse(localStorage.getItem(SESSIONS_KEY)!)).toEqual([]);
  });

  it("a change announced while a listing runs is listed once more after it, shared by every ask meanwhile", async () => {
    stored([]);
    let answer: (v: WorkspaceView[]) => void = () => undefined;
    bridge.handlers.workspace_list = () => new Promise<WorkspaceView[]>((r) => (answer = r));
    const first = state().refresh();
    // The listing is on its way; a workspace made now is not in its answer.
    bridge.handlers.workspace_list = () => [ws("a"), ws("b"), ws("new")];
    const second = state().refresh();
    const third = state().refresh();
    expect(second).toBe(third);
    answer([ws("a"), ws("b")]);
    await first;
    expect(state().workspaces.map((w) => w.id)).toEqual(["a", "b"]);
    await second;
    expect(state().workspaces.map((w) => w.id)).toEqual(["a", "b", "new"]);
    expect(bridge.callsOf("workspace_list")).toHaveLength(2);
  });
});

describe("workspace edits", () => {
  it("a failed reorder puts the list back exactly", async () => {
    stored([]);
    await state().refresh();
    bridge.handlers.workspace_reorder = () => {
      throw "nope";
    };
    const before = state().workspaces;
    await state().reorderWorkspaces(["b", "a"]);
    expect(state().workspaces).toBe(before);
    expect(state().error).toBe("nope");

    // The next reorder that is saved leaves no failure behind to be reported again.
    bridge.handlers.workspace_reorder = ({ ids }) => (ids as string[]).map((id, i) => ({ ...before.find((w) => w.id === id)!, position: i + 1 }));
    await state().reorderWorkspaces(["b", "a"]);
    expect(state().workspaces.map((w) => w.id)).toEqual(["b", "a"]);
    expect(state().error).toBeNull();
  });

  it("creating appends and focuses; a sync pass follows 1.5 s later", async () => {
    vi.useFakeTimers();
    stored([]);
    bridge.handlers.workspace_create = (a) => ws("c", { name: String(a.name), cwd: a.cwd as string | null });
    const w = await state().createWorkspace({ name: "C", agent: "shell", color: "#fff", cwd: "/p" });
    expect(bridge.callsOf("workspace_create")).toEqual([{ name: "C", agent: "shell", color: "#fff", cwd: "/p", worktree: null }]);
    expect(state().focusedWorkspaceId).toBe(w.id);
    expect(bridge.callsOf("sync_now")).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1500);
    expect(bridge.callsOf("sync_now")).toHaveLength(1);
  });

  it("restoring puts the workspace back, re-checks folders, and a sync pass follows 1.5 s later", async () => {
    vi.useFakeTimers();
    stored([]);
    await state().refresh();
    bridge.handlers.workspace_restore = (a) => ({ workspace: ws(String(a.id), { name: "Back" }), worktreeError: "gone" });
    const checked = bridge.callsOf("workspace_missing_folders").length;
    const answer = await state().restoreWorkspace("c");
    expect(answer.worktreeError).toBe("gone");
    expect(state().workspaces.map((w) => w.name)).toEqual(["a", "b", "Back"]);
    expect(bridge.callsOf("workspace_missing_folders")).toHaveLength(checked + 1);
    expect(bridge.callsOf("sync_now")).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1500);
    expect(bridge.callsOf("sync_now")).toHaveLength(1);
  });

  it("deleting the focused workspace kills its sessions and moves the focus", async () => {
    stored([{ id: "s1", workspaceId: "a", createdAt: 1 }, { id: "s2", workspaceId: "b", createdAt: 2 }]);
    await state().refresh();
    state().focusWorkspace("a");
    bridge.handlers.workspace_delete = () => null;
    expect(await state().deleteWorkspace("a")).toEqual({});
    expect(bridge.callsOf("pty_kill")).toEqual([{ id: "s1" }]);
    expect(state().focusedWorkspaceId).toBe("b");
    expect(state().focusedSessionId).toBe("s2");
    await state().deleteWorkspace("b");
    expect(state().focusedWorkspaceId).toBeNull();
  });
});

describe("sessions", () => {
  it("opens in the focused session's folder at the next position and persists focus", async () => {
    stored([]);
    await state().refresh();
    const s1 = state().openSession("a", "/work");
    const s2 = state().openSession("a");
    expect(s1.id).toMatch(/^ses-\d+-[0-9a-z]{6}$/);
    expect(s2).toMatchObject({ cwd: "/work", position: 2 });
    expect(state().focusedSessionId).toBe(s2.id);
    expect(JSON.parse(localStorage.getItem(FOCUS_KEY)!)).toEqual({ focusedWorkspaceId: "a", focusedSessionId: s2.id });
  });

  it("closing kills the session, moves focus to the newest and clears its zoom", async () => {
    stored([]);
    await state().refresh();
    const s1 = state().openSession("a");
    const s2 = state().openSession("a");
    state().toggleZoom(s2.id);
    state().closeSession(s2.id);
    expect(bridge.callsOf("pty_kill")).toEqual([{ id: s2.id }]);
    expect(state().focusedSessionId).toBe(s1.id);
    expect(state().zoomedByWorkspace).toEqual({});
  });

  it("closing idle sessions keeps those holding a conversation, and closes nothing when nothing is kept", async () => {
    stored([]);
    await state().refresh();
    const s1 = state().openSession("a");
    state().openSession("a");
    expect(state().closeWorkspaceSessions("a", "idle")).toEqual({ killed: 0, kept: 0 });
    state().patchSession(s1.id, { claudeSessionId: "conv" });
    expect(state().closeWorkspaceSessions("a", "idle")).toEqual({ killed: 1, kept: 1 });
    expect(state().sessions.map((s) => s.id)).toEqual([s1.id]);
  });

  it("renaming to blanks clears the name; reorder rewrites positions", async () => {
    stored([]);
    await state().refresh();
    const s1 = state().openSession("a");
    const s2 = state().openSession("a");
    state().renameSession(s1.id, "  api ");
    expect(state().sessions[0].name).toBe("api");
    state().renameSession(s1.id, "   ");
    expect(state().sessions[0].name).toBeNull();
    state().reorderSessions("a", [s2.id, s1.id]);
    expect(state().sessions.map((s) => [s.id, s.position])).toEqual([[s1.id, 2], [s2.id, 1]]);
  });

  it("splits only two free sessions of one workspace and clamps the fraction", async () => {
    stored([]);
    await state().refresh();
    const a = state().openSession("a");
    const b = state().openSession("a");
    const c = state().openSession("b");
    state().mergeIntoSplit(a.id, c.id, "right");
    expect(state().sessions[0].splitChildId).toBeUndefined();
    state().mergeIntoSplit(a.id, b.id, "right");
    expect(state().sessions[0]).toMatchObject({ splitChildId: b.id, splitDirection: "right", splitFraction: 0.5 });
    state().setSplitFraction(a.id, 2);
    expect(state().sessions[0].splitFraction).toBe(0.9);
    state().closeSession(b.id);
    expect(state().sessions[0].splitChildId).toBeNull();
  });
});
