import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge } from "../test/fakeBridge";
import { fakeBoardAgent, type FakeBoardAgent } from "../test/fakeBoardAgent";
import { useToasts } from "../common/toasts";
import { useWorkspaceState } from "../state/workspaceState";
import { resetLimitSchedules, scheduleOf } from "../usage/limitSchedules";
import { clearLimits } from "../usage/limitsStore";
import { setBoardAgent } from "./agentSeam";
import { addTask, emptyBoard, parseBoard } from "./model";
import { continueRunAtReset, dismissBoardRun, resetBoardRuns, startBoardRun, stopBoardRunNow, useBoardRuns } from "./boardRuns";
import { runTaskOf } from "./runModel";
import { resetTasksStore } from "./tasksStore";

const NOW = new Date(2026, 5, 1, 13, 0).getTime();
const RESET = Math.floor(NOW / 1000) + 3600;
let stored = "";
let agent: FakeBoardAgent;
const run = () => useBoardRuns.getState().runs.w;

async function pausedRun() {
  const r = await startBoardRun({ workspaceId: "w", tasks: parseBoard(stored).tasks.map(runTaskOf), sessionId: null, acceptEdits: false });
  agent.endTurn({ chatId: r!.sessionId, ok: false, error: "limit hit", limit: { window: "five_hour", resetsAt: RESET } });
  await vi.advanceTimersByTimeAsync(0);
  expect(run().phase).toBe("paused");
  return r!;
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(NOW);
  resetTasksStore();
  resetBoardRuns();
  clearLimits();
  localStorage.clear();
  useToasts.setState({ toasts: [] });
  stored = JSON.stringify(addTask(emptyBoard(), { title: "one" }, "you", "2026-05-01T00:00:00.000Z").board);
  installFakeBridge({ tasks_read: () => stored, tasks_write: (a) => ((stored = a.json as string), null) });
  useWorkspaceState.setState({ workspaces: [{ id: "w", name: "Web", agent: "claude", color: "blue", cwd: "/p", created_at: 0 }] });
  agent = fakeBoardAgent();
  setBoardAgent(agent);
});
afterEach(() => {
  resetLimitSchedules();
  vi.useRealTimers();
});

describe("continueRunAtReset", () => {
  it("resumes the paused run 20 s after the reset and sends its task again", async () => {
    const r = await pausedRun();
    const s = continueRunAtReset("w")!;
    expect(s).toMatchObject({ key: `resume:${r.id}`, label: "The board run · Web", window: "five_hour", at: RESET * 1000 + 20_000 });
    expect(useToasts.getState().toasts.at(-1)!.title).toMatch(/^The board run goes on at /);
    await vi.advanceTimersByTimeAsync(RESET * 1000 + 20_000 - Date.now());
    expect(run().phase).toBe("running");
    expect(agent.sent.map((x) => x.text.slice(0, 15))).toEqual(["Work on task #1", "Work on task #1"]);
  });

  it("warns when the run's chat is busy at the reset", async () => {
    const r = await pausedRun();
    continueRunAtReset("w");
    agent.chats.get(r.sessionId)!.phase = "working";
    await vi.advanceTimersByTimeAsync(RESET * 1000 + 20_000 - Date.now());
    expect(run().phase).toBe("paused");
    expect(useToasts.getState().toasts.at(-1)).toMatchObject({ kind: "warning", title: "The board run didn't go on", body: "Web: its chat is busy or gone — resume it from the board." });
  });

  it("is dropped once the run is no longer the same paused run, and needs a known reset", async () => {
    const r = await pausedRun();
    continueRunAtReset("w");
    await stopBoardRunNow("w");
    dismissBoardRun("w");
    await vi.advanceTimersByTimeAsync(15_000);
    expect(scheduleOf(`resume:${r.id}`)).toBeUndefined();
    expect(continueRunAtReset("w")).toBeNull();
  });
});
