import { beforeEach, describe, expect, it } from "vitest";
import { installFakeBridge } from "../test/fakeBridge";
import { fakeBoardAgent, type FakeBoardAgent } from "../test/fakeBoardAgent";
import { useWorkspaceState } from "../state/workspaceState";
import { resetSpend, taskSpendRecords } from "../usage/spend";
import { setBoardAgent } from "./agentSeam";
import { addTask, editTask, emptyBoard, parseBoard, type Board } from "./model";
import { askBoardRunStop, resetBoardRuns, restoreBoardRuns, resumeBoardRun, startBoardRun, storedRun, useBoardRuns, RUNS_KEY } from "./boardRuns";
import { resetParallelRuns, startParallelRun, stopParallelRunAfterThese, useParallelRuns } from "./parallelRuns";
import { laneActive, runTaskOf, serialCardState, type BoardRun } from "./runModel";
import { resetTasksStore } from "./tasksStore";
import { registerTaskWork, resetTaskWork } from "./taskWork";

const settle = () => new Promise((r) => setTimeout(r, 0));
const flush = async () => {
  for (let i = 0; i < 10; i++) await settle();
};

let stored = "";
const board = () => parseBoard(stored);
const setBoard = (b: Board) => (stored = JSON.stringify(b));
function edit(num: number, patch: Parameters<typeof editTask>[2]) {
  setBoard(editTask(board(), num, patch, "claude", new Date().toISOString()).board);
}

let agent: FakeBoardAgent;

beforeEach(() => {
  resetTasksStore();
  resetBoardRuns();
  resetParallelRuns();
  resetTaskWork();
  resetSpend();
  localStorage.clear();
  let b = emptyBoard();
  for (const t of ["one", "two", "three", "four", "five"]) b = addTask(b, { title: t }, "you", "2026-05-01T00:00:00.000Z").board;
  setBoard(b);
  installFakeBridge({
    tasks_read: () => stored,
    tasks_write: (a) => ((stored = a.json as string), null),
    tasks_sharing: () => ({ shared: false, repo: false, tracked: false, me: "", removedFromGit: 0 }),
  });
  useWorkspaceState.setState({ workspaces: [{ id: "w", name: "Web", agent: "claude", color: "blue", cwd: "/p", created_at: 0 }] });
  agent = fakeBoardAgent();
  setBoardAgent(agent);
});

const tasks = (...nums: number[]) => nums.map((n) => runTaskOf(board().tasks[n - 1]));
const run = () => useBoardRuns.getState().runs.w;
const ok = (chatId: string) => agent.endTurn({ chatId, ok: true });

describe("serial board runs", () => {
  it("sends each To do task in turn, skips one finished meanwhile, and reports at the end", async () => {
    const r = await startBoardRun({ workspaceId: "w", tasks: tasks(1, 2, 3), sessionId: null, acceptEdits: false });
    const chat = r!.sessionId;
    expect(agent.sent.map((s) => s.text.slice(0, 20))).toEqual(["Work on task #1 from"]);
    expect(serialCardState(run(), board().tasks[0].id)).toBe("on");
    expect(serialCardState(run(), board().tasks[2].id)).toBe("queued");
    edit(1, { status: "done" });
    edit(2, { status: "done" });
    ok(chat);
    await flush();
    expect(agent.sent.map((s) => s.text.slice(0, 15))).toEqual(["Work on task #1", "Work on task #3"]);
    edit(3, { status: "blocked", blockedReason: "needs a key" });
    ok(chat);
    await flush();
    expect(run().phase).toBe("finished");
    expect(run().results.map((x) => [x.num, x.outcome, x.note])).toEqual([[1, "done", undefined], [2, "skipped", "already done"], [3, "blocked", "needs a key"]]);
    expect(agent.notices.at(-1)!.notice).toMatchObject({ kind: "warning", title: "Claude worked through 2 tasks · Web", body: "1 done, 1 blocked (#3: needs a key), 1 skipped" });
    expect(agent.marks.get(chat)).toBe(false);
  });

  it("stops for the person when a task is left unfinished", async () => {
    const r = await startBoardRun({ workspaceId: "w", tasks: tasks(1, 2), sessionId: null, acceptEdits: false });
    edit(1, { status: "in_progress" });
    ok(r!.sessionId);
    await flush();
    expect(run().stop).toEqual({ kind: "needs-you", num: 1, text: "Claude stopped on #1 without finishing it" });
    expect(agent.notices.at(-1)!.notice.action?.label).toBe("Open chat");
    expect(agent.sent).toHaveLength(1);
  });

  it("stops after the task in hand when asked", async () => {
    const r = await startBoardRun({ workspaceId: "w", tasks: tasks(1, 2), sessionId: null, acceptEdits: false });
    askBoardRunStop("w");
    edit(1, { status: "done" });
    ok(r!.sessionId);
    await flush();
    expect(run().stop).toEqual({ kind: "user", text: "Stopped after #1, as you asked" });
  });

  it("pauses at a usage limit and sends the same task again on resume", async () => {
    const r = await startBoardRun({ workspaceId: "w", tasks: tasks(1, 2), sessionId: null, acceptEdits: false });
    agent.endTurn({ chatId: r!.sessionId, ok: false, error: "limit hit", limit: { window: "five_hour", resetsAt: 123 } });
    await flush();
    expect(run().phase).toBe("paused");
    expect(run().pausedBy).toEqual({ kind: "limit", window: "five_hour", resetsAt: 123, text: "limit hit" });
    expect(JSON.parse(localStorage.getItem(RUNS_KEY)!)).toHaveLength(1);
    await resumeBoardRun("w");
    expect(run().phase).toBe("running");
    expect(agent.sent.map((s) => s.text.slice(0, 15))).toEqual(["Work on task #1", "Work on task #1"]);
  });

  it("gives a chat its mode back, or says so in the chat when it can't", async () => {
    const chat = agent.newChat("w", "/p", true);
    agent.chats.get(chat)!.mode = "plan";
    await startBoardRun({ workspaceId: "w", tasks: tasks(1), sessionId: chat, acceptEdits: true });
    expect(agent.chat(chat)!.mode).toBe("acceptEdits");
    edit(1, { status: "done" });
    ok(chat);
    await flush();
    expect(agent.chat(chat)!.mode).toBe("plan");

    await startBoardRun({ workspaceId: "w", tasks: tasks(2), sessionId: chat, acceptEdits: true });
    agent.modeRefused = true;
    edit(2, { status: "done" });
    ok(chat);
    await flush();
    expect(agent.lines.at(-1)!.text).toBe("Accept edits is still on from the board run — Plan mode comes back the next time Claude starts in this chat.");
  });

  it("does not start a second run or in a busy chat", async () => {
    const busy = agent.newChat("w", "/p", true);
    agent.chats.get(busy)!.phase = "working";
    expect(await startBoardRun({ workspaceId: "w", tasks: tasks(1), sessionId: busy, acceptEdits: false })).toBeNull();
    await startBoardRun({ workspaceId: "w", tasks: tasks(1), sessionId: null, acceptEdits: false });
    expect(await startBoardRun({ workspaceId: "w", tasks: tasks(2), sessionId: null, acceptEdits: false })).toBeNull();
    expect(await startParallelRun({ workspaceId: "w", tasks: tasks(2), cap: 2, acceptEdits: false })).toBeNull();
  });

  it("brings a run back paused after a restart, or stopped when its chat is gone", async () => {
    const r = await startBoardRun({ workspaceId: "w", tasks: tasks(1, 2), sessionId: null, acceptEdits: false });
    resetBoardRuns();
    restoreBoardRuns();
    expect(run()).toMatchObject({ id: r!.id, phase: "paused" });
    expect(run().pausedBy).toBeUndefined();
    resetBoardRuns();
    agent.chats.clear();
    restoreBoardRuns();
    await flush();
    expect(run().stop).toEqual({ kind: "user", text: "The app was closed" });
  });

  it("drops damaged stored runs", () => {
    const good: BoardRun = { id: "r", workspaceId: "w", root: "/p", sessionId: "c", queue: [{ id: "a", num: 1, title: "x", kind: "task" }], index: 0, inTurn: true, results: [], phase: "running", startedAt: 1 };
    expect(storedRun(good)).not.toBeNull();
    for (const bad of [{ index: 1 }, { queue: [] }, { phase: "finished" }, { sessionId: "" }, { inTurn: "yes" }]) expect(storedRun({ ...good, ...bad })).toBeNull();
    expect(storedRun({ ...good, pausedBy: { kind: "other" } })!.pausedBy).toBeUndefined();
  });
});

describe("parallel board runs", () => {
  const prun = () => useParallelRuns.getState().runs.w;

  it("keeps at most cap lanes at work and starts the next when one ends", async () => {
    await startParallelRun({ workspaceId: "w", tasks: tasks(1, 2, 3, 4, 5), cap: 2, acceptEdits: true });
    await flush();
    expect(prun().lanes.filter(laneActive)).toHaveLength(2);
    expect(agent.worktreeStarts.map((o) => o.title)).toEqual(["#1 one", "#2 two"]);
    expect(agent.worktreeStarts[0].mode).toBe("acceptEdits");
    for (let i = 1; i <= 5; i++) {
      const lane = prun().lanes.find((l) => l.task.num === i)!;
      edit(i, { status: i === 4 ? "in_progress" : "done" });
      agent.endTurn({ chatId: lane.sessionId!, ok: true });
      await flush();
      expect(prun().lanes.filter(laneActive).length).toBeLessThanOrEqual(2);
    }
    expect(prun().phase).toBe("finished");
    expect(agent.notices.at(-1)!.notice).toMatchObject({ kind: "warning", title: "Claude worked through 5 tasks in parallel · Web", body: "4 done, 1 needs you — their work waits in To review." });
  });

  it("stops starting lanes after a worktree fails, and ends once the others are done", async () => {
    agent.failWorktree = true;
    await startParallelRun({ workspaceId: "w", tasks: tasks(1, 2, 3), cap: 1, acceptEdits: false });
    await flush();
    expect(prun()).toMatchObject({ phase: "stopped", stop: "#1's worktree couldn't be made" });
    expect(agent.worktreeStarts).toHaveLength(1);
  });

  it("finishes at once when every task was done meanwhile", async () => {
    const picked = tasks(1, 2);
    edit(1, { status: "done" });
    edit(2, { status: "done" });
    await startParallelRun({ workspaceId: "w", tasks: picked, cap: 3, acceptEdits: false });
    await flush();
    expect(prun().phase).toBe("finished");
  });

  it("stops after the lanes going when asked", async () => {
    await startParallelRun({ workspaceId: "w", tasks: tasks(1, 2, 3), cap: 2, acceptEdits: false });
    await flush();
    stopParallelRunAfterThese("w");
    for (const n of [1, 2]) {
      edit(n, { status: "done" });
      agent.endTurn({ chatId: prun().lanes.find((l) => l.task.num === n)!.sessionId!, ok: true });
      await flush();
    }
    expect(prun().phase).toBe("stopped");
    expect(prun().lanes).toHaveLength(2);
  });
});

describe("spend per task", () => {
  it("skips the turn going at registration and counts one run per registration", async () => {
    const chat = agent.newChat("w", "/p", true);
    agent.chats.get(chat)!.phase = "working";
    const id = board().tasks[0].id;
    registerTaskWork(chat, "w", id);
    const spend = { input: 10, output: 5, cacheRead: 0, cacheWrite: 0, usd: 0.5 };
    agent.endTurn({ chatId: chat, ok: true, spend });
    await flush();
    expect(taskSpendRecords()[`w:${id}`]).toBeUndefined();
    agent.endTurn({ chatId: chat, ok: true, spend });
    await flush();
    agent.endTurn({ chatId: chat, ok: true, spend });
    await flush();
    expect(taskSpendRecords()[`w:${id}`]).toMatchObject({ input: 20, output: 10, usd: 1, runs: 1 });
  });

  it("counts a serial run's turns against its current task", async () => {
    const r = await startBoardRun({ workspaceId: "w", tasks: tasks(1), sessionId: null, acceptEdits: false });
    edit(1, { status: "done" });
    agent.endTurn({ chatId: r!.sessionId, ok: true, spend: { input: 1, output: 2, cacheRead: 3, cacheWrite: 4, usd: 0 } });
    await flush();
    expect(taskSpendRecords()[`w:${board().tasks[0].id}`]).toMatchObject({ input: 1, output: 2, runs: 1, lastRun: r!.id });
  });
});
