import { beforeEach, expect, it } from "vitest";
import { act, fireEvent, render, screen } from "@testing-library/react";
import { installFakeBridge, type FakeBridge } from "../test/fakeBridge";
import { useToasts } from "../common/toasts";
import { resetSyncRuns } from "../state/syncRuns";
import { useWorkspaceState } from "../state/workspaceState";
import { TaskBoardHost } from "./TaskBoardHost";
import { resetTasksStore } from "./tasksStore";
import { applyTaskSyncStatus, resetTaskSync } from "./taskSyncStore";

const flush = async () => {
  for (let i = 0; i < 10; i++) await act(async () => undefined);
};
let bridge: FakeBridge;
let picked: string | null;

beforeEach(() => {
  resetTasksStore();
  resetTaskSync();
  resetSyncRuns();
  useToasts.setState({ toasts: [] });
  picked = "/home/bo/orchard";
  bridge = installFakeBridge({
    tasks_read: (a) => (a.root === "/elsewhere/orchard" ? Promise.reject("/elsewhere/orchard isn't a folder") : ""),
    tasks_sharing: () => ({ shared: false, repo: false, tracked: false, me: "", removedFromGit: 0 }),
    "plugin:dialog|open": () => picked,
    workspace_set_folder: (a) => ({ id: a.id, name: "Orchard", agent: "shell", color: "green", cwd: a.path, created_at: 0 }),
    workspace_missing_folders: () => [],
    sync_now: () => null,
  });
  useWorkspaceState.setState({
    workspaces: [{ id: "orchard", name: "Orchard", agent: "shell", color: "green", cwd: "/elsewhere/orchard", created_at: 0, syncShared: true }],
    focusedWorkspaceId: null,
    loaded: true,
  });
});

async function openOrchard() {
  render(<TaskBoardHost />);
  act(() => void window.dispatchEvent(new CustomEvent("caldrow:open-tasks", { detail: { workspaceId: "orchard" } })));
  await screen.findByTestId("task-board");
  await flush();
}

it("a board whose synced tasks wait for its folder says so, and choosing the folder lets them in", async () => {
  applyTaskSyncStatus({ support: "supported", off: [], lastRunStarted: 1, lastRunOk: true, needsFolder: ["orchard"] });
  await openOrchard();
  const notice = screen.getByTestId("board-needs-folder");
  expect(notice.textContent).toMatch(/\/elsewhere\/orchard isn't here/);
  expect(notice.textContent).toMatch(/on this computer/);
  expect(screen.queryByText("The board can't be read")).toBeNull();

  fireEvent.click(screen.getByTestId("board-choose-folder"));
  await flush();
  expect(bridge.callsOf("plugin:dialog|open")[0]).toMatchObject({ options: { directory: true, multiple: false, title: 'Where is "Orchard" on this computer?' } });
  expect(bridge.callsOf("workspace_set_folder")).toEqual([{ id: "orchard", path: "/home/bo/orchard" }]);
  expect(bridge.callsOf("sync_now")).toHaveLength(1);
  expect(useWorkspaceState.getState().workspaces[0].cwd).toBe("/home/bo/orchard");
});

it("a cancelled choice changes nothing and asks for no sync", async () => {
  picked = null;
  applyTaskSyncStatus({ support: "supported", off: [], lastRunStarted: 1, lastRunOk: true, needsFolder: ["orchard"] });
  await openOrchard();
  fireEvent.click(screen.getByTestId("board-choose-folder"));
  await flush();
  expect(bridge.callsOf("workspace_set_folder")).toEqual([]);
  expect(bridge.callsOf("sync_now")).toEqual([]);
});

it("without waiting tasks a missing folder is the board's own error", async () => {
  await openOrchard();
  expect(screen.queryByTestId("board-needs-folder")).toBeNull();
  expect(screen.getByText("The board can't be read")).toBeTruthy();
});
