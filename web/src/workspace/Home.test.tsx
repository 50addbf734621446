import { beforeEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen } from "@testing-library/react";
import { Home, greeting, loadSort, setArchived } from "./Home";
import { useOpenTabs } from "../state/shellStores";
import { resetWorkspaceStateForTests, useWorkspaceState } from "../state/workspaceState";
import { useRecents } from "../state/recents";
import { useToasts } from "../common/toasts";
import { installFakeBridge, type FakeBridge } from "../test/fakeBridge";
import { ConfirmDialog } from "../common/ConfirmDialog";
import { MenuHost } from "../common/Menu";
import { useAttention, useTerminalActivity } from "../terminal/watchers";
import { useGitSummaries } from "../state/gitSummary";
import { useTasks } from "../tasks/tasksStore";
import { onPageEvent } from "../lib/events";
import { useConfirm } from "../common/confirm";

const ws = (id: string, extra: object = {}) => ({ id, name: id, agent: "claude", color: "#7c9cff", created_at: 1, ...extra });
let bridge: FakeBridge;

beforeEach(() => {
  localStorage.clear();
  resetWorkspaceStateForTests();
  useRecents.setState({ lastFocusedAt: {}, pinned: [] });
  useToasts.getState().clear();
  useConfirm.setState({ current: null, queue: [] });
  useAttention.setState({ waiting: {}, tails: {}, finished: {}, failed: {} });
  useTerminalActivity.setState({ buckets: {}, running: {}, chatWorking: {} });
  bridge = installFakeBridge({ sync_now: () => null, workspace_missing_folders: () => [] });
});

describe("home", () => {
  it("greets by the hour", () => {
    expect([4, 5, 12, 18].map((h) => greeting(new Date(2026, 0, 1, h)))).toEqual(["Good night", "Good morning", "Good afternoon", "Good evening"]);
    localStorage.setItem("caldrow.home.sort.v1", "bogus");
    expect(loadSort()).toBe("group");
  });

  it("shows the first-run page without workspaces", () => {
    useWorkspaceState.setState({ workspaces: [], loaded: true });
    const onNew = vi.fn();
    render(<Home onOpen={() => undefined} onNew={onNew} />);
    expect(screen.getByTestId("home-title").textContent).toBe("Welcome to Caldrow");
    fireEvent.click(screen.getByTestId("home-new-workspace"));
    expect(onNew).toHaveBeenCalled();
  });

  it("lists pinned workspaces once, groups the rest, and opens a row on click", () => {
    useWorkspaceState.setState({ workspaces: [ws("a", { group: "Work" }), ws("b"), ws("c", { group: "Work" })], loaded: true });
    useRecents.setState({ pinned: ["c"] });
    const onOpen = vi.fn();
    render(<Home onOpen={onOpen} onNew={() => undefined} />);
    const titles = [...document.querySelectorAll(".home-section-title")].map((h) => h.textContent);
    expect(titles).toEqual(["Pinned 1", "Work 1", "No group 1"]);
    expect(screen.getAllByTestId("home-row").map((r) => r.getAttribute("data-workspace-id"))).toEqual(["c", "a", "b"]);
    fireEvent.click(screen.getAllByTestId("home-row-name")[1]);
    expect(onOpen).toHaveBeenCalledWith("a");
  });

  it("a row says what its counts are, and they lead to the review and the task board", () => {
    useWorkspaceState.setState({ workspaces: [ws("a", { cwd: "/p" })], loaded: true });
    useGitSummaries.setState({ byFolder: { "/p": { at: Date.now(), summary: { isRepo: true, branch: "main", changed: 4 } as never } } });
    const task = (id: string, kind: string, status = "todo") => ({ id, num: 1, title: id, kind, status });
    const board = { version: 1, nextNum: 4, tasks: [task("t1", "bug"), task("t2", "feature"), task("t3", "task"), task("t4", "bug", "done")] };
    useTasks.setState({ boards: { "/p": { board: board as never, loading: false, error: null } } });
    const asked: unknown[] = [];
    const offs = [onPageEvent("open-changes", (d) => asked.push(["changes", d])), onPageEvent("open-tasks", (d) => asked.push(["tasks", d]))];
    const onOpen = vi.fn();
    render(<Home onOpen={onOpen} onNew={() => undefined} />);
    expect(screen.getByTestId("home-row-git").textContent).toBe("⎇ main · 4 changes");
    fireEvent.click(screen.getByTestId("home-row-changes"));
    fireEvent.click(screen.getByTestId("home-row-open-tasks"));
    offs.forEach((off) => off());
    expect(screen.getByTestId("home-row-open-tasks").textContent).toBe("3 open tasks, 1 bug");
    expect(asked).toEqual([
      ["changes", { cwd: "/p" }],
      ["tasks", { workspaceId: "a" }],
    ]);
    expect(onOpen).not.toHaveBeenCalled();
  });

  it.each([
    [false, "Delete workspace", 'Delete workspace "a"?'],
    [true, "Remove from this computer", 'Remove "a" from this computer?'],
  ])("a row whose folder is missing offers its removal (shared %s)", async (syncShared, label, question) => {
    useWorkspaceState.setState({ workspaces: [ws("a", { cwd: "/gone", syncShared })], loaded: true, missingFolders: ["a"] });
    render(
      <>
        <Home onOpen={() => undefined} onNew={() => undefined} />
        <ConfirmDialog />
      </>,
    );
    const remove = screen.getByTestId("home-row-remove");
    expect(remove.textContent).toBe(label);
    await act(async () => fireEvent.click(remove));
    expect(await screen.findByText(question)).toBeTruthy();
  });

  it("renaming to the same name or blanks sends nothing; a failed rename toasts", async () => {
    useWorkspaceState.setState({ workspaces: [ws("a")], loaded: true });
    render(<Home onOpen={() => undefined} onNew={() => undefined} />);
    const row = screen.getByTestId("home-row");
    fireEvent.keyDown(row, { key: "F2" });
    let input = row.querySelector("input")!;
    fireEvent.change(input, { target: { value: "   " } });
    await act(async () => fireEvent.blur(input));
    expect(bridge.callsOf("workspace_rename")).toEqual([]);
    fireEvent.keyDown(row, { key: "F2" });
    input = row.querySelector("input")!;
    fireEvent.change(input, { target: { value: "new" } });
    await act(async () => fireEvent.blur(input));
    expect(bridge.callsOf("workspace_rename")).toEqual([{ id: "a", name: "new" }]);
    expect(useToasts.getState().toasts[0].title).toBe('Couldn\'t rename "a"');
  });

  it("archiving two shows one toast whose Undo brings both back and closes their tabs", async () => {
    const list = [ws("a"), ws("b")];
    useWorkspaceState.setState({ workspaces: list, loaded: true });
    useOpenTabs.setState({ ids: ["a", "b"] });
    bridge.handlers.workspace_update = ({ id, patch }) => ({ ...ws(String(id)), ...(patch as object) });
    await setArchived(list, true);
    expect(useOpenTabs.getState().ids).toEqual([]);
    const t = useToasts.getState().toasts[0];
    expect(t).toMatchObject({ title: "Archived 2 workspaces", body: "They wait under Archived, at the end of Home.", duration: 6000 });
    await act(async () => t.action!.run());
    expect(bridge.callsOf("workspace_update").map((c) => c.patch)).toEqual([{ archived: true }, { archived: true }, { archived: false }, { archived: false }]);
    expect(useToasts.getState().toasts.at(-1)!.title).toBe("2 workspaces are back");
  });

  it("Ctrl-click selects rows and the menu then acts on all of them", () => {
    useWorkspaceState.setState({ workspaces: [ws("a"), ws("b"), ws("c")], loaded: true });
    render(<Home onOpen={() => undefined} onNew={() => undefined} />);
    const names = screen.getAllByTestId("home-row-name");
    fireEvent.click(names[0], { ctrlKey: true });
    fireEvent.click(names[2], { ctrlKey: true });
    expect(screen.getByTestId("home-selection").textContent).toContain("2 selected");
    fireEvent.click(screen.getByText("Pin"));
    expect(useRecents.getState().pinned.sort()).toEqual(["a", "c"]);
  });

  it("the selection bar moves the selection into a group it names in place, of at most 32 characters", async () => {
    useWorkspaceState.setState({ workspaces: [ws("a"), ws("b"), ws("c")], loaded: true });
    bridge.handlers.workspace_update = (a) => ({ ...ws(String(a.id)), ...(a.patch as object) });
    render(
      <>
        <Home onOpen={() => undefined} onNew={() => undefined} />
        <MenuHost />
      </>,
    );
    const names = screen.getAllByTestId("home-row-name");
    fireEvent.click(names[0], { ctrlKey: true });
    fireEvent.click(names[1], { ctrlKey: true });
    const bar = screen.getByTestId("home-selection");
    await act(async () => fireEvent.click([...bar.querySelectorAll("button")].find((b) => b.textContent === "Group")!));
    const field = screen.getByTestId<HTMLInputElement>("menu-new-group-field");
    expect(field.maxLength).toBe(32);
    expect(screen.queryByTestId("group-sheet")).toBeNull();
    field.focus();
    fireEvent.change(field, { target: { value: "  Clients " } });
    await act(async () => fireEvent.keyDown(field, { key: "Enter" }));
    expect(bridge.callsOf("workspace_update").map((c) => [c.id, c.patch])).toEqual([
      ["a", { group: "Clients" }],
      ["b", { group: "Clients" }],
    ]);
    expect(screen.queryByTestId("menu")).toBeNull();
  });

  it("offers Tasks for a workspace without a folder too", () => {
    useWorkspaceState.setState({ workspaces: [ws("a", { cwd: null })], loaded: true });
    render(<Home onOpen={() => undefined} onNew={() => undefined} />);
    expect(screen.getByTestId("home-row-tasks").textContent).toBe("Tasks");
  });

  it("rows answer Shift+arrows, S and Delete from the keyboard", async () => {
    useWorkspaceState.setState({ workspaces: [ws("a"), ws("b"), ws("c")], loaded: true });
    const settings = vi.fn();
    const onSettings = (e: Event) => settings((e as CustomEvent).detail);
    window.addEventListener("caldrow:workspace-settings", onSettings);
    render(
      <>
        <Home onOpen={() => undefined} onNew={() => undefined} />
        <ConfirmDialog />
      </>,
    );
    const rows = () => screen.getAllByTestId("home-row");
    fireEvent.keyDown(rows()[0], { key: "ArrowDown", shiftKey: true });
    fireEvent.keyDown(document.activeElement!, { key: "ArrowDown", shiftKey: true });
    expect(screen.getByTestId("home-selection").textContent).toContain("3 selected");
    expect(document.activeElement).toBe(rows()[2]);
    fireEvent.keyDown(rows()[1], { key: "s" });
    expect(settings).toHaveBeenCalledWith({ id: "b" });
    // Delete acts on the whole selection, after asking.
    fireEvent.keyDown(rows()[1], { key: "Delete" });
    expect(await screen.findByText(/Delete 3 workspaces/)).toBeTruthy();
    window.removeEventListener("caldrow:workspace-settings", onSettings);
  });

  it.each([
    { deleted: "a", focus: "b" },
    { deleted: "c", focus: "b" },
  ])("deleting row $deleted by the keyboard leaves the focus on row $focus", async ({ deleted, focus }) => {
    Object.assign(bridge.handlers, { workspace_delete: () => ({ trashed: true }), session_worktree_status: () => [] });
    useWorkspaceState.setState({ workspaces: [ws("a"), ws("b"), ws("c")], loaded: true });
    render(
      <>
        <Home onOpen={() => undefined} onNew={() => undefined} />
        <ConfirmDialog />
      </>,
    );
    const row = (id: string) => screen.getAllByTestId("home-row").find((r) => r.dataset.workspaceId === id)!;
    row(deleted).focus();
    fireEvent.keyDown(row(deleted), { key: "Delete" });
    fireEvent.click(await screen.findByTestId("confirm-ok"));
    await vi.waitFor(() => expect(screen.getAllByTestId("home-row").map((r) => r.dataset.workspaceId)).not.toContain(deleted));
    await act(() => new Promise<void>((r) => requestAnimationFrame(() => r())));
    expect(document.activeElement).toBe(row(focus));
  });

  it("the line under the greeting and the live cards follow the sessions' states", () => {
    useWorkspaceState.setState({
      workspaces: [ws("a")],
      sessions: [
        { id: "t1", workspaceId: "a", createdAt: 1 },
        { id: "t2", workspaceId: "a", createdAt: 2 },
        { id: "ssh", workspaceId: "a", createdAt: 3, kind: "ssh" },
      ],
      loaded: true,
    });
    render(<Home onOpen={() => undefined} onNew={() => undefined} />);
    expect(screen.getByTestId("home-summary").textContent).toBe("Nothing running right now — start a task, or pick up where you left off.");
    expect(screen.queryByTestId("home-live")).toBeNull();
    act(() => {
      useTerminalActivity.getState().setRunning("t1", true);
      useTerminalActivity.getState().setRunning("ssh", true);
      useAttention.getState().markWaiting("t2", 1, "Proceed? [y/N]");
    });
    expect(screen.getByTestId("home-summary").textContent).toBe("1 agent working · 1 waiting on you");
    expect(screen.getAllByTestId("home-live-card").map((c) => [c.dataset.sessionId, c.dataset.state])).toEqual([["t2", "waiting"], ["t1", "working"]]);
    const row = screen.getByTestId("home-row");
    expect([row.dataset.state, screen.getByTestId("home-row-activity").textContent]).toEqual(["waiting", "Waiting — Proceed? [y/N]"]);
  });
});
