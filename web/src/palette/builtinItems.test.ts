import { beforeEach, describe, expect, it, vi } from "vitest";
import { commandItems, sessionTitle, showSession, workspaceItems } from "./builtinItems";
import { useHosts } from "../state/hostsStore";
import { useView } from "../state/shellStores";
import { resetWorkspaceStateForTests, useWorkspaceState, type SessionEntry } from "../state/workspaceState";
import { installFakeBridge } from "../test/fakeBridge";
import { useToasts } from "../common/toasts";
import { useConfirm } from "../common/confirm";
import { useShellFlags } from "../state/shellStores";
import { boardAgent, setBoardAgent } from "../tasks/agentSeam";
import { useBoardRuns } from "../tasks/boardRuns";
import { resetTasksStore, useTasks } from "../tasks/tasksStore";
import type { BoardRun } from "../tasks/runModel";
import type { Task } from "../tasks/model";
import { useAttention } from "../terminal/watchers";
import { useChatStore, chatOf } from "../chat/store";
import type { PendingAsk } from "../chat/model";
import { buildSections } from "../state/paletteModel";

const api = { id: "a", name: "api", agent: "claude", color: "", created_at: 0, cwd: "/src/api" };
const task = (num: number, status: Task["status"]) => ({ id: `t${num}`, num, title: `Task ${num}`, kind: "task", status }) as unknown as Task;
const run = (phase: BoardRun["phase"], index: number): BoardRun => ({
  id: "r",
  workspaceId: "a",
  root: "/src/api",
  sessionId: "s",
  queue: [1, 2, 3].map((num) => ({ id: `t${num}`, num, title: `Task ${num}`, kind: "task" })) as BoardRun["queue"],
  index,
  inTurn: true,
  results: [],
  phase,
  startedAt: 0,
});
const item = (key: string) => commandItems().find((i) => i.key === key);

let reason: string | null = null;
beforeEach(() => {
  localStorage.clear();
  installFakeBridge({});
  resetWorkspaceStateForTests();
  resetTasksStore();
  useToasts.getState().clear();
  useBoardRuns.setState({ runs: {} });
  reason = null;
  setBoardAgent({ ...boardAgent(), worktreeReason: () => reason });
  useWorkspaceState.setState({ workspaces: [api], loaded: true, focusedWorkspaceId: "a" });
});

describe("the board-run entry", () => {
  it.each([
    ["a going run", run("running", 1), [], "Claude is working through the task board", "#2 Task 2 · 2 of 3"],
    ["a run stopping after this task", run("stopping", 0), [], "Claude is working through the task board", "#1 Task 1 · 1 of 3"],
    ["a paused run", run("paused", 2), [], "The board run is paused", "3 of 3 — resume or stop it on the board"],
    ["no run and to-dos", null, [task(1, "todo"), task(2, "todo"), task(3, "done")], "Work through the task board", "Claude takes api's 2 to-dos one at a time"],
    ["no run and one to-do", null, [task(1, "todo"), task(2, "in_progress")], "Work through the task board", "Claude takes api's 1 to-do one at a time"],
    ["a finished run and no to-dos", run("finished", 3), [task(1, "done")], null, null],
  ])("%s", (_, r, tasks, label, sub) => {
    if (r) useBoardRuns.setState({ runs: { a: r } });
    useTasks.setState({ boards: { "/src/api": { board: { version: 1, nextNum: 9, tasks }, loading: false, error: null } } });
    const entry = item("c:boardrun");
    expect(entry?.label ?? null).toBe(label);
    expect(entry?.sub ?? null).toBe(sub);
  });

  it("is absent for a workspace without a folder", () => {
    useWorkspaceState.setState({ workspaces: [{ ...api, cwd: null }] });
    useBoardRuns.setState({ runs: { a: run("running", 0) } });
    expect(item("c:boardrun")).toBeUndefined();
    expect(item("c:tasks")).toBeUndefined();
  });
});

describe("the session entries", () => {
  const session = (extra: Partial<SessionEntry>): SessionEntry => ({ id: "s1", workspaceId: "a", createdAt: 0, cwd: "/src/api/web", ...extra });
  it.each([
    ["a terminal", session({}), "Open Claude here"],
    ["a chat", session({ agentView: "chat", chatCwd: "/src/api/web" }), "Exit Claude — back to the terminal"],
    ["an SSH connection", session({ kind: "ssh" }), null],
  ])("%s", (_, s, label) => {
    useWorkspaceState.setState({ sessions: [s], focusedSessionId: s.id });
    const face = item("c:face");
    expect(face?.label ?? null).toBe(label);
    if (face) expect([face.sub, face.hint]).toEqual(["/src/api/web", "Ctrl+Alt+Shift+T"]);
  });

  it("closes the session only once the user confirms, as every other way of closing it does", async () => {
    useWorkspaceState.setState({ sessions: [session({ name: "build" })], focusedSessionId: "s1" });
    item("c:close")!.run();
    await vi.waitFor(() => expect(useConfirm.getState().current?.title).toBe("Close build?"));
    expect(useWorkspaceState.getState().sessions.map((s) => s.id)).toEqual(["s1"]);
    useConfirm.getState().answer(useConfirm.getState().current!.id, "confirm");
    await vi.waitFor(() => expect(useWorkspaceState.getState().sessions).toEqual([]));
  });
});

it("tells equal session labels apart exactly as the blocks do, and finds them by that label", () => {
  useWorkspaceState.setState({
    sessions: [
      { id: "t1", workspaceId: "a", createdAt: 1, cwd: "/src/api" },
      { id: "c1", workspaceId: "a", createdAt: 2, agentView: "chat" },
      { id: "t2", workspaceId: "a", createdAt: 3, cwd: "/src/api" },
      { id: "c2", workspaceId: "a", createdAt: 4, agentView: "chat", name: "claude" },
    ],
  });
  const labels = workspaceItems().filter((i) => i.section === "sessions").map((i) => i.label);
  expect(labels).toEqual(["api › api", "api › Claude", "api › api 2", "api › Claude 2"]);
  expect(sessionTitle(useWorkspaceState.getState().sessions[2])).toBe("api › api 2");
});

describe("the worktree chat entry", () => {
  it("says why there can be no worktree, and makes none", () => {
    reason = "Not a git repository";
    const entry = item("c:wtchat")!;
    expect(entry.sub).toBe("Not a git repository");
    entry.run();
    expect(useToasts.getState().toasts.map((t) => [t.kind, t.title, t.body])).toEqual([["info", "No worktree here", "Not a git repository"]]);
    expect(useWorkspaceState.getState().sessions).toHaveLength(0);
  });

  it("offers a branch of its own when git allows one", () => {
    expect(item("c:wtchat")!.sub).toBe("a new branch, so it can't step on other chats");
  });
});

it("the command history entry opens the history palette", () => {
  const entry = item("c:history")!;
  expect([entry.label, entry.sub, entry.hint]).toEqual(["Command history", "every command you ran, in all workspaces", "Ctrl+Shift+R"]);
  entry.run();
  expect(useShellFlags.getState().historyPalette).toBe(true);
});

it.each([
  ["an SSH connection becomes the active one in Hosts", { kind: "ssh" }, "hosts", "s1", "s1"],
  ["a terminal is focused in its workspace", {}, "terminals", null, "s1"],
])("showing a session: %s", (_, extra, view, active, focused) => {
  useHosts.setState({ activeSessionId: null });
  useView.setState({ view: "home" });
  const s: SessionEntry = { id: "s1", workspaceId: "a", createdAt: 0, ...extra };
  useWorkspaceState.setState({ sessions: [s], focusedSessionId: null });
  showSession(s);
  expect([useView.getState().view, useHosts.getState().activeSessionId, useWorkspaceState.getState().focusedSessionId]).toEqual([view, active, focused]);
});

describe("the waiting entries", () => {
  const waitingSub = () => workspaceItems().find((i) => i.key === "q:s1")?.sub;
  beforeEach(() => {
    useWorkspaceState.setState({ sessions: [{ id: "s1", workspaceId: "a", createdAt: 0, cwd: "/src/api" }] });
    useAttention.setState({ waiting: { s1: 1 }, tails: { s1: "Proceed? [y/N]" }, finished: {}, failed: {} });
    useChatStore.setState({ chats: {} });
  });
  const ask = (extra: Partial<PendingAsk>) => ({ subtype: "can_use_tool", requestId: "r", ...extra }) as PendingAsk;
  const long = "x".repeat(300);

  it.each([
    ["a command", [ask({ tool_name: "Bash", input: { command: "npm test" } })], "Run npm test"],
    ["a command of several lines, on one line", [ask({ tool_name: "Bash", input: { command: "cd web\n  npm ci" } })], "Run cd web npm ci"],
    ["a file written", [ask({ tool_name: "Write", input: { file_path: "/src/api/a.ts" } })], "Write /src/api/a.ts"],
    ["a file edited", [ask({ tool_name: "MultiEdit", input: { file_path: "/src/api/b.ts" } })], "Edit /src/api/b.ts"],
    ["a tool with a description", [ask({ tool_name: "WebFetch", input: { url: "https://x" }, description: "read the docs" })], "WebFetch: read the docs"],
    ["a bare tool", [ask({ tool_name: "ExitPlanMode", input: { plan: "# Plan" } })], "ExitPlanMode"],
    ["only the first of several asks", [ask({ tool_name: "Bash", input: { command: "ls" } }), ask({ tool_name: "Write", input: { file_path: "/z" } })], "Run ls"],
    ["a terminal wait without a chat ask", [], "needs your input"],
  ])("%s", (_, asks, sub) => {
    useChatStore.setState({ chats: { s1: { ...chatOf("s1"), asks } } });
    expect(waitingSub()).toBe(sub);
  });

  it("cuts a huge command to one short line", () => {
    useChatStore.setState({ chats: { s1: { ...chatOf("s1"), asks: [ask({ tool_name: "Bash", input: { command: long } })] } } });
    const sub = waitingSub()!;
    expect([[...sub].length, sub.startsWith("Run xxx"), sub.endsWith("…")]).toEqual([120, true, true]);
  });

  it("is absent for a session that is not waiting", () => {
    useAttention.setState({ waiting: {} });
    expect(waitingSub()).toBeUndefined();
  });
});

describe("clearing a terminal from the palette", () => {
  it("the word clear finds Clear scrollback first for a focused terminal, and runs it in that terminal", () => {
    const term = useWorkspaceState.getState().openSession("a");
    const cleared: unknown[] = [];
    const on = (e: Event) => cleared.push((e as CustomEvent).detail?.sessionId);
    window.addEventListener("caldrow:clear-scrollback", on);
    const [commands] = buildSections(commandItems(), "clear", false, []);
    expect(commands.rows[0].item).toMatchObject({ key: "c:clear", label: "Clear scrollback", hint: "Ctrl+Alt+Shift+K" });
    commands.rows[0].item.run();
    window.removeEventListener("caldrow:clear-scrollback", on);
    expect(cleared).toEqual([term.id]);
  });

  it("names the terminal it acts on as its block does, and so does Close this session", () => {
    const first = useWorkspaceState.getState().openSession("a");
    const second = useWorkspaceState.getState().openSession("a");
    for (const [focused, label] of [[second, "shell 2"], [first, "shell"]] as const) {
      useWorkspaceState.setState({ focusedSessionId: focused.id });
      expect(item("c:clear")?.sub).toBe(label);
      expect(item("c:close")?.sub).toBe(label);
    }
  });

  it("is not offered for a chat", () => {
    useWorkspaceState.getState().openSession("a", { agentView: "chat" });
    expect(item("c:clear")).toBeUndefined();
  });
});
