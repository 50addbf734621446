import { beforeEach, describe, expect, it } from "vitest";
import { installFakeBridge, type FakeBridge } from "../test/fakeBridge";
import { addTask, editTask, emptyBoard, parseBoard, type Board } from "./model";
import { changeBoard, loadBoard, loadSharing, resetTasksStore, useTasks } from "./tasksStore";
import { applyTaskSyncStatus, boardSyncBadge, markBoardDirty, resetTaskSync, useTaskSync } from "./taskSyncStore";

const ROOT = "/p";
const SHARING = { shared: false, repo: true, tracked: false, me: "Ana", removedFromGit: 0 };

// A board on "disk": tasks_read answers it, tasks_write replaces it unless refused.
function disk(fake: FakeBridge, initial: Board, refuse: string[] = []) {
  let stored = JSON.stringify(initial);
  fake.handlers.tasks_read = () => stored;
  fake.handlers.tasks_write = (a) => {
    const no = refuse.shift();
    if (no) throw no;
    stored = a.json as string;
    return null;
  };
  fake.handlers.tasks_sharing = () => SHARING;
  return () => parseBoard(stored);
}

const add = (title: string) => (b: Board) => {
  const r = addTask(b, { title }, "you", "2026-05-01T00:00:00.000Z");
  return { board: r.board, result: r.task, touched: [r.task.id] };
};

describe("tasks store", () => {
  let fake: FakeBridge;
  beforeEach(() => {
    resetTasksStore();
    resetTaskSync();
    fake = installFakeBridge();
  });

  it("writes a change, stamps who made it and leaves the board in the store", async () => {
    const read = disk(fake, emptyBoard());
    const task = await changeBoard(ROOT, add("one"), "claude");
    expect(task.num).toBe(1);
    expect(read().tasks[0].events[0].who).toBe("Ana");
    expect(fake.callsOf("tasks_write")[0]).toMatchObject({ root: ROOT, removed: [], syncRev: null });
    expect(useTasks.getState().boards[ROOT].board?.tasks).toHaveLength(1);
    expect(useTasks.getState().touched[task.id].by).toBe("claude");
    expect(useTaskSync.getState().dirty[ROOT]).toBeTypeOf("number");
  });

  it("writes nothing for a change that changes nothing", async () => {
    disk(fake, emptyBoard());
    await changeBoard(ROOT, (b) => ({ board: b, result: 1 }), "you");
    expect(fake.callsOf("tasks_write")).toHaveLength(0);
  });

  it("retries a write the sync engine raced, reapplying the change to a fresh reading", async () => {
    const start = { ...addTask(emptyBoard(), { title: "one" }, "you", "t").board, syncRev: 2 };
    const read = disk(fake, start, ["TASKS_CHANGED: the board changed on disk since it was read"]);
    await changeBoard(ROOT, (b) => ({ board: editTask(b, 1, { status: "done" }, "you", "t2").board, result: null }), "you");
    expect(fake.callsOf("tasks_write")).toHaveLength(2);
    expect(fake.callsOf("tasks_read")).toHaveLength(2);
    expect(fake.callsOf("tasks_write")[0].syncRev).toBe(2);
    expect(read().tasks[0].status).toBe("done");
  });

  it("gives up after three refusals, and at once on another error", async () => {
    const changed = "TASKS_CHANGED: the board changed on disk since it was read";
    disk(fake, emptyBoard(), [changed, changed, changed]);
    await expect(changeBoard(ROOT, add("x"), "you")).rejects.toBe(changed);
    expect(fake.callsOf("tasks_write")).toHaveLength(3);
    resetTasksStore();
    fake = installFakeBridge();
    disk(fake, emptyBoard(), ["no space left"]);
    await expect(changeBoard(ROOT, add("x"), "you")).rejects.toBe("no space left");
    expect(fake.callsOf("tasks_write")).toHaveLength(1);
  });

  it("runs reads and changes one at a time and shares a load under way", async () => {
    const read = disk(fake, emptyBoard());
    await Promise.all([changeBoard(ROOT, add("a"), "you"), changeBoard(ROOT, add("b"), "you"), loadBoard(ROOT), loadBoard(ROOT)]);
    expect(read().tasks.map((t) => t.num)).toEqual([1, 2]);
    expect(fake.callsOf("tasks_read")).toHaveLength(3);
  });

  it("keeps the last board beside a failed load", async () => {
    disk(fake, emptyBoard());
    await changeBoard(ROOT, add("a"), "you");
    fake.handlers.tasks_read = () => "{";
    await loadBoard(ROOT);
    const e = useTasks.getState().boards[ROOT];
    expect(e.error).toBe("tasks.json isn't valid JSON");
    expect(e.board?.tasks).toHaveLength(1);
  });

  it("asks for the sharing state at most every 15 s unless forced", async () => {
    disk(fake, emptyBoard());
    await loadSharing(ROOT);
    await loadSharing(ROOT);
    expect(fake.callsOf("tasks_sharing")).toHaveLength(1);
    await loadSharing(ROOT, true);
    expect(fake.callsOf("tasks_sharing")).toHaveLength(2);
  });
});

describe("task-sync store", () => {
  beforeEach(() => resetTaskSync());

  it("clears dirty marks with the status just received: a good run that started after the write", () => {
    markBoardDirty("/a", 100);
    markBoardDirty("/b", 300);
    applyTaskSyncStatus({ support: "supported", off: [], lastRunStarted: 200, lastRunOk: false });
    expect(Object.keys(useTaskSync.getState().dirty)).toEqual(["/a", "/b"]);
    // One status is enough: the run it reports covered /a, not /b, which was written later.
    applyTaskSyncStatus({ support: "supported", off: [], lastRunStarted: 250, lastRunOk: true });
    expect(Object.keys(useTaskSync.getState().dirty)).toEqual(["/b"]);
    applyTaskSyncStatus({ support: "supported", off: [], lastRunStarted: 301, lastRunOk: true });
    expect(useTaskSync.getState().dirty).toEqual({});
    expect(useTaskSync.getState()).toMatchObject({ lastRunStarted: 301, lastRunOk: true });
  });

  it("keeps the boards waiting for their folder, and none when the status has no list", () => {
    applyTaskSyncStatus({ support: "supported", off: [], lastRunStarted: 1, lastRunOk: true, needsFolder: ["w2"] });
    expect(useTaskSync.getState().needsFolder).toEqual(["w2"]);
    applyTaskSyncStatus({ support: "supported", off: [], lastRunStarted: 2, lastRunOk: true });
    expect(useTaskSync.getState().needsFolder).toEqual([]);
  });

  it("chooses the badge", () => {
    const base = { signedIn: true, workspaceId: "w", workspaceShared: true, root: "/a", sharedViaGit: false };
    const s = { support: "supported" as const, off: [] as string[], dirty: {} as Record<string, number> };
    expect(boardSyncBadge(s, base)).toBe("synced");
    expect(boardSyncBadge({ ...s, dirty: { "/a": 1 } }, base)).toBe("syncing");
    expect(boardSyncBadge({ ...s, off: ["w"] }, base)).toBe("off");
    for (const p of [{ signedIn: false }, { workspaceShared: false }, { sharedViaGit: true }, { root: null }]) {
      expect(boardSyncBadge(s, { ...base, ...p })).toBe("hidden");
    }
    expect(boardSyncBadge({ ...s, support: "unsupported" }, base)).toBe("hidden");
  });
});
