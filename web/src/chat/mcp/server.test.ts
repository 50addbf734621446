import { beforeEach, describe, expect, it, vi } from "vitest";
import { useConfirm } from "../../common/confirm";
import { useWorkspaceState } from "../../state/workspaceState";
import { answerMcpMessage, inAppToolNames, mcpTools, registerMcpToolGroup } from "./server";
import { setBoardFolderAdopter, setTaskBoardAccess, setTaskStatusAnnouncer } from "./tasks";
import { type TaskBoardAccess, type ToolTask } from "../../tasks/agentTools";

/** Generous: a loaded machine runs these slowly. */
const WAIT = { timeout: 5000 };

const task = (num: number, status = "todo", title = `Task ${num}`): ToolTask => ({ num, title, status, line: `#${num} · Task · Medium · ${status} — ${title}` });

function place(cwd: string | null) {
  useWorkspaceState.setState({
    workspaces: [{ id: "ws", name: "Lab", agent: "claude", color: "blue", created_at: 0, cwd }],
    sessions: [{ id: "chat", workspaceId: "ws", createdAt: 0 }],
  });
}

const call = (name: string, args: Record<string, unknown> = {}, id: unknown = 7) =>
  answerMcpMessage("chat", "r1", { subtype: "mcp_message", server_name: "caldrow", message: { jsonrpc: "2.0", id, method: "tools/call", params: { name, arguments: args } } });

let board: TaskBoardAccess;

beforeEach(() => {
  place("/w");
  board = {
    list: vi.fn(async () => ({ tasks: [], total: 3 })),
    get: vi.fn(async (_ws: string, ref: string) => (ref.replace("#", "") === "12" ? { task: task(12, "in_progress", "Fix login"), full: "# #12 Fix login" } : null)),
    create: vi.fn(async (_ws: string, f: Record<string, string>) => task(13, "todo", f.title)),
    update: vi.fn(async (_ws: string, ref: string, patch: Record<string, string>) =>
      ref === "12" ? { task: task(12, patch.status ?? "in_progress", "Fix login"), changes: patch.status === "done" ? ["In progress → Done", "Note added"] : [] } : null,
    ),
    remove: vi.fn(async () => task(12, "todo", "Fix login")),
  };
  setTaskBoardAccess(board);
  setBoardFolderAdopter(null);
});

describe("MCP methods", () => {
  it.each([
    [{ protocolVersion: "2024-11-05" }, "2024-11-05"],
    [{}, "2025-06-18"],
  ])("initialize answers the asked protocol version (%j)", async (params, version) => {
    const reply = await answerMcpMessage("chat", "r", { message: { jsonrpc: "2.0", id: 1, method: "initialize", params } });
    expect(reply).toMatchObject({ jsonrpc: "2.0", id: 1, result: { protocolVersion: version, capabilities: { tools: {} }, serverInfo: { name: "caldrow", version: "1.0.0" } } });
    expect((reply.result as { instructions: string }).instructions).toMatch(/^The task board of the Caldrow workspace "Lab"/);
  });

  it("answers ping, notifications and unknown methods", async () => {
    expect(await answerMcpMessage("chat", "r", { message: { jsonrpc: "2.0", id: 2, method: "ping" } })).toEqual({ jsonrpc: "2.0", id: 2, result: {} });
    expect(await answerMcpMessage("chat", "r", { message: { jsonrpc: "2.0", method: "notifications/initialized" } })).toEqual({ jsonrpc: "2.0", result: {}, id: 0 });
    expect(await answerMcpMessage("chat", "r", { message: { jsonrpc: "2.0", id: 3, method: "resources/list" } })).toEqual({
      jsonrpc: "2.0",
      id: 3,
      error: { code: -32601, message: "Method not found: resources/list" },
    });
  });

  it("lists the task tools first whether or not the workspace has a folder, then registered groups", async () => {
    place(null);
    registerMcpToolGroup({
      id: "hosts",
      tools: [{ name: "list_hosts", title: "List hosts", description: "d", annotations: { readOnlyHint: true }, inputSchema: { type: "object", properties: {} } }],
      instructions: () => ["host line"],
      call: async () => "hosts!",
    });
    const reply = await answerMcpMessage("chat", "r", { message: { jsonrpc: "2.0", id: 4, method: "tools/list" } });
    const names = (reply.result as { tools: { name: string }[] }).tools.map((t) => t.name);
    expect(names).toEqual(["list_tasks", "get_task", "create_task", "update_task", "delete_task", "list_hosts"]);
    expect(inAppToolNames()[0]).toBe("mcp__caldrow__list_tasks");
    expect(mcpTools().find((t) => t.name === "delete_task")?.annotations).toEqual({ title: "Delete a task", destructiveHint: true, openWorldHint: true });
    expect(await call("list_hosts")).toMatchObject({ result: { content: [{ type: "text", text: "hosts!" }] } });
  });
});

describe("task tools", () => {
  const text = async (name: string, args: Record<string, unknown> = {}) => {
    const r = (await call(name, args)).result as { content: { text: string }[]; isError?: boolean };
    return { text: r.content[0].text, isError: r.isError === true };
  };

  it.each([
    [{}, 3, "No open tasks (3 on the board)."],
    [{ status: "all", kind: "bug", text: "login" }, 3, "No bug tasks matching “login” (3 on the board)."],
    [{ status: "in_progress" }, 3, "No in progress tasks (3 on the board)."],
    [{}, 0, "The board is empty."],
  ])("list_tasks %j with nothing matching", async (args, total, expected) => {
    board.list = vi.fn(async () => ({ tasks: [], total }));
    expect(await text("list_tasks", args)).toEqual({ text: expected, isError: false });
  });

  it("lists matching tasks one line each and passes the filter on", async () => {
    board.list = vi.fn(async () => ({ tasks: [task(2, "in_progress"), task(1)], total: 2 }));
    expect((await text("list_tasks", { status: "open" })).text).toBe("#2 · Task · Medium · in_progress — Task 2\n#1 · Task · Medium · todo — Task 1");
    expect(board.list).toHaveBeenCalledWith("ws", { status: "open", kind: undefined, text: undefined });
  });

  it("reads, creates and updates, announcing a task that became done", async () => {
    const announced: ToolTask[] = [];
    setTaskStatusAnnouncer((_c, _w, t) => announced.push(t));
    expect(await text("get_task", { task: "#12" })).toEqual({ text: "# #12 Fix login", isError: false });
    expect(await text("get_task", { task: "99" })).toEqual({ text: "No task 99.", isError: true });
    expect(await text("create_task", { title: "New", kind: "bug" })).toEqual({ text: "Created #13 · Task · Medium · todo — New", isError: false });
    expect(await text("create_task", { title: "  ", kind: "bug" })).toEqual({ text: "A task needs a title", isError: true });
    expect((await text("update_task", { task: "12", status: "done", note: "ok" })).text).toBe("Updated #12 · Task · Medium · done — Fix login (In progress → Done; Note added)");
    expect(announced.map((t) => t.status)).toEqual(["done"]);
    expect(await text("update_task", { task: "12" })).toEqual({ text: "Nothing to change on #12.", isError: false });
    expect(await text("update_task", { task: "5" })).toEqual({ text: "No task 5", isError: true });
    expect(await text("frobnicate")).toEqual({ text: "Unknown tool frobnicate.", isError: true });
  });

  it.each([
    ["confirm", "Deleted #12 Fix login.", false],
    ["cancel", "The user declined: #12 wasn't deleted. Finished work can be marked done instead.", true],
  ])("delete_task asks the user first (%s)", async (answer, expected, isError) => {
    const pending = text("delete_task", { task: "12" });
    await vi.waitFor(() => expect(useConfirm.getState().current?.title).toBe("Delete task #12?"), WAIT);
    const current = useConfirm.getState().current!;
    expect(current.message).toBe("Claude wants to delete “Fix login” from the board, with its history. Finished work can be marked done instead.");
    useConfirm.getState().answer(current.id, answer as "confirm" | "cancel");
    expect(await pending).toEqual({ text: expected, isError });
    expect(board.remove).toHaveBeenCalledTimes(answer === "confirm" ? 1 : 0);
  });

  it("a workspace without a folder asks once for parallel calls and tells the agent when declined", async () => {
    place(null);
    let resolve: (ok: boolean) => void = () => undefined;
    const adopter = vi.fn(() => new Promise<boolean>((r) => (resolve = r)));
    setBoardFolderAdopter(adopter);
    const a = text("list_tasks");
    const b = text("list_tasks");
    await vi.waitFor(() => expect(adopter).toHaveBeenCalledTimes(1), WAIT);
    resolve(false);
    const expected = `"Lab" has no folder, so it has no task board — the user didn't give it one. Tell them tasks need the workspace to have a folder (its settings → Start folder); don't try again.`;
    expect(await a).toEqual({ text: expected, isError: true });
    expect(await b).toEqual({ text: expected, isError: true });
  });
});
