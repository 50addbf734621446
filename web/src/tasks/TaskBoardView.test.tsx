import { beforeEach, expect, it } from "vitest";
import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { createRoot } from "react-dom/client";
import { installFakeBridge, type FakeBridge } from "../test/fakeBridge";
import { MenuHost } from "../common/Menu";
import { useToasts } from "../common/toasts";
import { useGitSummaries } from "../state/gitSummary";
import { useWorkspaceState } from "../state/workspaceState";
import { addTask, emptyBoard, parseBoard } from "./model";
import { TaskBoardHost } from "./TaskBoardHost";
import { resetTasksStore } from "./tasksStore";

const flush = async () => {
  for (let i = 0; i < 10; i++) await act(async () => undefined);
};
const open = (detail: Record<string, unknown>) => act(() => void window.dispatchEvent(new CustomEvent("caldrow:open-tasks", { detail })));
let stored = "";
let bridge: FakeBridge;

beforeEach(() => {
  resetTasksStore();
  useToasts.setState({ toasts: [] });
  useGitSummaries.setState({ byFolder: {} });
  let b = emptyBoard();
  for (const t of ["one", "two", "three", "four"]) b = addTask(b, { title: t }, "you", "2026-05-01T00:00:00.000Z").board;
  stored = JSON.stringify(b);
  bridge = installFakeBridge({
    tasks_read: () => stored,
    tasks_write: (a) => ((stored = a.json as string), null),
    tasks_sharing: () => ({ shared: false, repo: false, tracked: false, me: "", removedFromGit: 0 }),
  });
  useWorkspaceState.setState({
    workspaces: [
      { id: "w", name: "Web", agent: "claude", color: "blue", cwd: "/p", created_at: 0 },
      { id: "nofolder", name: "Bare", agent: "claude", color: "red", created_at: 0 },
      { id: "api", name: "Api", agent: "claude", color: "green", cwd: " /q ", created_at: 0 },
      { id: "web2", name: "Web again", agent: "claude", color: "blue", cwd: "/p", created_at: 0 },
    ],
    focusedWorkspaceId: null,
    loaded: true,
    error: null,
  });
});

it("explains why a board can't open", async () => {
  render(<TaskBoardHost />);
  await open({ workspaceId: "nofolder" });
  expect(useToasts.getState().toasts.at(-1)).toMatchObject({ title: "No task board here", action: { label: "Settings…" } });
  useWorkspaceState.setState({ workspaces: [] });
  await open({});
  expect(useToasts.getState().toasts.at(-1)?.title).toBe("No workspace yet");
  expect(screen.queryByTestId("task-board")).toBeNull();
});

it("waits for the first reading of the workspaces to act on a board asked for before it, the last request counting", async () => {
  const read = useWorkspaceState.getState().workspaces;
  useWorkspaceState.setState({ workspaces: [], loaded: false });
  render(<TaskBoardHost />);
  await open({ workspaceId: "nofolder" });
  await open({ workspaceId: "w", task: 2 });
  expect(useToasts.getState().toasts).toEqual([]);
  expect(screen.queryByTestId("task-board")).toBeNull();
  act(() => useWorkspaceState.setState({ workspaces: read, loaded: true }));
  await flush();
  expect((await screen.findByTestId("task-page")).getAttribute("aria-label")).toBe("Task #2");
  expect(useToasts.getState().toasts).toEqual([]);
});

it("hears a board asked for the moment the page first shows, before the effects after its drawing", async () => {
  // A real start renders outside act, so the effects after drawing wait for a later task.
  const env = globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean };
  const wasAct = env.IS_REACT_ACT_ENVIRONMENT;
  env.IS_REACT_ACT_ENVIRONMENT = false;
  const container = document.body.appendChild(document.createElement("div"));
  const root = createRoot(container);
  try {
    const asked = new Promise<void>((resolve) => {
      const shown = new MutationObserver(() => {
        shown.disconnect();
        window.dispatchEvent(new CustomEvent("caldrow:open-tasks", { detail: { workspaceId: "w" } }));
        resolve();
      });
      shown.observe(container, { childList: true });
    });
    root.render(
      <>
        <div data-testid="shown" />
        <TaskBoardHost />
      </>,
    );
    await asked;
    await waitFor(() => expect(screen.getByTestId("task-board")).toBeTruthy());
  } finally {
    root.unmount();
    container.remove();
    env.IS_REACT_ACT_ENVIRONMENT = wasAct;
  }
});

it("tells of no workspace when the first reading failed", async () => {
  useWorkspaceState.setState({ workspaces: [], loaded: false });
  render(<TaskBoardHost />);
  await open({});
  act(() => useWorkspaceState.setState({ error: "Couldn't read workspaces.json" }));
  expect(useToasts.getState().toasts.at(-1)?.title).toBe("No workspace yet");
});

it("opens a task asked for by number, moves it with ], and picks a range with shift-click", async () => {
  render(<TaskBoardHost />);
  await open({ workspaceId: "w", task: 2 });
  await flush();
  expect(screen.getByTestId("task-page").getAttribute("aria-label")).toBe("Task #2");
  fireEvent.keyDown(screen.getByTestId("task-page"), { key: "]" });
  await flush();
  expect(parseBoard(stored).tasks[1].status).toBe("in_progress");
  fireEvent.keyDown(window, { key: "Escape" });
  await flush();
  const cards = screen.getAllByTestId("task-card");
  fireEvent.click(cards[0], { metaKey: true });
  fireEvent.click(cards[2], { shiftKey: true });
  expect(screen.getByTestId("selection-bar").textContent).toContain("3 of 4 selected");
});

it("shows the tasks of a board past its limits and says what it left out", async () => {
  const said = "123 task files are left out: a board shows at most 5,000 tasks — delete some done ones to see the rest";
  stored = JSON.stringify({ ...JSON.parse(stored), broken: [], leftOut: said });
  render(<TaskBoardHost />);
  await open({ workspaceId: "w" });
  await flush();
  expect(screen.getAllByTestId("task-card")).toHaveLength(4);
  expect(screen.getByTestId("tasks-left-out").textContent).toBe(said + ".");
  // A change writes what it shows, without the sentence.
  await open({ workspaceId: "w", task: 1 });
  await flush();
  fireEvent.keyDown(screen.getByTestId("task-page"), { key: "]" });
  await flush();
  expect(parseBoard(stored).tasks[0].status).toBe("in_progress");
  expect(JSON.parse(stored).leftOut).toBeUndefined();
});

const repo = (branch: string | null, isRepo = true) => ({ isRepo, branch, ahead: null, behind: null, changed: 0 });
it.each([
  ["on a branch", repo("main"), "Work on it in its own worktree", false],
  ["detached", repo(null), "Work on it in its own worktree — not on a branch (detached HEAD)", true],
  ["no repository", repo(null, false), "Work on it in its own worktree — not a git repository", true],
  ["unreadable", null, "Work on it in its own worktree — folder can't be read", true],
])("asks for each workspace folder's summary once as it opens; a card's worktree entry when %s", async (_, summary, label, disabled) => {
  bridge.handlers.git_summary = () => {
    if (!summary) throw "not a directory: /p";
    return summary;
  };
  render(
    <>
      <MenuHost />
      <TaskBoardHost />
    </>,
  );
  await open({ workspaceId: "w" });
  await flush();
  const cards = screen.getAllByTestId("task-card");
  for (const card of cards) {
    await act(async () => fireEvent.contextMenu(card));
    await flush();
  }
  expect(bridge.callsOf("git_summary")).toEqual([{ cwd: "/p" }, { cwd: "/q" }]);
  const entry = screen.getAllByRole("menuitem").find((i) => i.textContent?.startsWith("Work on it in its own worktree")) as HTMLButtonElement;
  expect([entry.querySelector(".quiet-pop-label")?.textContent, entry.disabled]).toEqual([label, disabled]);
});

// Each step runs in its own turn, the page drawn before the next.
it.each<[string, (() => void)[]]>([
  ["a card opened", [
    () => {
      const card = screen.getAllByTestId("task-card")[1];
      card.focus();
      fireEvent.click(card);
    },
  ]],
  ["a task added from its form", [
    () => void fireEvent.keyDown(screen.getByTestId("task-board"), { key: "n" }),
    () => {
      const title = screen.getByRole("textbox", { name: "Title" });
      fireEvent.change(title, { target: { value: "five" } });
      fireEvent.keyDown(title, { key: "Enter" });
    },
  ]],
])("keeps the focus in the board when %s shows its page", async (_, steps) => {
  render(<TaskBoardHost />);
  await open({ workspaceId: "w" });
  await flush();
  for (const step of steps) {
    await act(async () => step());
    await flush();
  }
  expect(screen.getByTestId("task-page")).toBeTruthy();
  expect(screen.getByTestId("task-board").contains(document.activeElement)).toBe(true);
});
