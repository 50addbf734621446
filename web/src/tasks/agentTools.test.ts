import { beforeEach, describe, expect, it } from "vitest";
import { installFakeBridge } from "../test/fakeBridge";
import { useWorkspaceState } from "../state/workspaceState";
import { emptyBoard, parseBoard } from "./model";
import { taskBoardAccess } from "./agentTools";
import { resetTasksStore, useTasks } from "./tasksStore";

let stored = "";

beforeEach(() => {
  resetTasksStore();
  stored = JSON.stringify(emptyBoard());
  installFakeBridge({
    tasks_read: () => stored,
    tasks_write: (a) => ((stored = a.json as string), null),
    tasks_sharing: () => ({ shared: false, repo: false, tracked: false, me: "ana", removedFromGit: 0 }),
  });
  useWorkspaceState.setState({ workspaces: [{ id: "w", name: "Web", agent: "claude", color: "blue", cwd: "/p", created_at: 0 }, { id: "bare", name: "Bare", agent: "claude", color: "red", created_at: 0 }] });
});

describe("the agent's task tools", () => {
  it("create, update and read tasks as Claude, noting the chat", async () => {
    const made = await taskBoardAccess.create("w", { title: "Fix login", kind: "bug" }, "chat-1");
    expect(made.line).toBe("#1 · Bug · Medium · To do — Fix login");
    const upd = await taskBoardAccess.update("w", "#1", { status: "blocked", blocked_reason: "needs keys" }, "chat-1");
    expect(upd?.changes).toEqual(["To do → Blocked", "Blocked: needs keys"]);
    const t = parseBoard(stored).tasks[0];
    expect(t.createdBy).toBe("claude");
    expect(t.events.every((e) => e.by === "claude" && e.chat === "chat-1" && e.who === "ana")).toBe(true);
    expect(useTasks.getState().touched[t.id].by).toBe("claude");
    expect((await taskBoardAccess.get("w", "1"))?.full).toContain("# #1 Fix login");
    expect((await taskBoardAccess.list("w", { status: "open" })).tasks.map((x) => x.num)).toEqual([1]);
  });

  it("answer null for a missing task and refuse a workspace without a folder", async () => {
    expect(await taskBoardAccess.update("w", "9", { status: "done" }, "c")).toBeNull();
    expect(await taskBoardAccess.remove("w", "9")).toBeNull();
    await expect(taskBoardAccess.list("bare", { status: "open" })).rejects.toThrow("no task board");
  });
});
