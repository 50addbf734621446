import { beforeEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen } from "@testing-library/react";
import { Home, greeting, loadSort } from "./Home";
import { resetWorkspaceStateForTests, useWorkspaceState } from "./workspaceState";
import { useRecents } from "./recents";
import { useToasts } from "../common/toasts";
import { installFakeBridge, type FakeBridge } from "../test/fakeBridge";

const ws = (id: string, extra: object = {}) => ({ id, name: id, agent: "claude", color: "#7c9cff", created_at: 1, ...extra });
let bridge: FakeBridge;

beforeEach(() => {
  localStorage.clear();
  resetWorkspaceStateForTests();
  useRecents.setState({ lastFocusedAt: {}, pinned: [] });
  useToasts.getState().clear();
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
});
