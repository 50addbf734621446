import { beforeEach, expect, it } from "vitest";
import { installFakeChatBackEnd } from "../test/fakeChatBackEnd";
import { useWorkspaceState } from "../state/workspaceState";
import { INITIAL_CHAT } from "./model";
import { useChatStore } from "./store";
import { emitTurnEnd } from "./transport";
import { setBoardAgent } from "../tasks/agentSeam";
import { resetBoardRuns, startBoardRun, useBoardRuns } from "../tasks/boardRuns";
import { chatBoardAgent } from "./chatBoardAgent";
import { addTask, editTask, emptyBoard, parseBoard } from "../tasks/model";
import { runTaskOf } from "../tasks/runModel";
import { resetTasksStore } from "../tasks/tasksStore";

const flush = async () => {
  for (let i = 0; i < 10; i++) await new Promise((r) => setTimeout(r, 0));
};
let stored = "";

beforeEach(() => {
  resetTasksStore();
  resetBoardRuns();
  localStorage.clear();
  let b = emptyBoard();
  for (const t of ["one", "two"]) b = addTask(b, { title: t }, "you", "2026-05-01T00:00:00.000Z").board;
  stored = JSON.stringify(b);
  installFakeChatBackEnd({
    tasks_read: () => stored,
    tasks_write: (a) => ((stored = a.json as string), null),
    tasks_sharing: () => ({ shared: false, repo: false, tracked: false, me: "", removedFromGit: 0 }),
    chat_start: () => null,
    chat_send: () => null,
  });
  useWorkspaceState.setState({ workspaces: [{ id: "w", name: "Web", agent: "claude", color: "blue", cwd: "/p", created_at: 0 }], sessions: [] });
  setBoardAgent(chatBoardAgent());
});

it("reads chats from the chat engine and takes its turn ends", async () => {
  const agent = chatBoardAgent();
  const id = agent.newChat("w", "/p", true);
  useChatStore.setState({ chats: { [id]: { ...INITIAL_CHAT, phase: "working", permissionMode: "plan", asks: [{} as never] } } });
  expect(agent.chat(id)).toMatchObject({ workspaceId: "w", phase: "working", mode: "plan", questions: true, cwd: "/p" });
  useChatStore.setState({ chats: { [id]: { ...INITIAL_CHAT, phase: "ready" } } });

  const board = parseBoard(stored);
  await startBoardRun({ workspaceId: "w", tasks: board.tasks.map(runTaskOf), sessionId: id, acceptEdits: false });
  expect(useBoardRuns.getState().runs.w.index).toBe(0);
  await flush();
  // The engine's own record of the turn: the agent answered and is ready again.
  useChatStore.setState({ chats: { [id]: { ...INITIAL_CHAT, phase: "ready" } } });
  stored = JSON.stringify(editTask(parseBoard(stored), 1, { status: "done" }, "claude", "t").board);
  emitTurnEnd({ id, ok: true, stopped: false });
  await flush();
  expect(useBoardRuns.getState().runs.w).toMatchObject({ index: 1, inTurn: true });
  emitTurnEnd({ id, ok: false, stopped: false, error: "boom" });
  await flush();
  expect(useBoardRuns.getState().runs.w.stop).toEqual({ kind: "error", text: "boom" });
});
