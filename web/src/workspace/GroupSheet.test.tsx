import { beforeEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen } from "@testing-library/react";
import { GroupSheet, groupSheetChanges } from "./GroupSheet";
import { resetWorkspaceStateForTests, useWorkspaceState } from "../state/workspaceState";
import { installFakeBridge, type FakeBridge } from "../test/fakeBridge";
import type { WorkspaceView } from "../ipc/commands";

const ws = (id: string, group: string | null = null): WorkspaceView => ({ id, name: id.toUpperCase(), agent: "shell", color: "", created_at: 0, group });
const all = [ws("a", "web"), ws("b", "web"), ws("c", "ops"), ws("d")];

describe("groupSheetChanges", () => {
  it.each([
    ["a new group takes the checked ones, wherever they were", " api ", ["c", "d"], null, [{ id: "c", group: "api" }, { id: "d", group: "api" }]],
    ["checked members already in it are left alone", "web", ["a", "d"], null, [{ id: "d", group: "web" }]],
    ["editing lets unchecked members go", "web", ["a"], "web", [{ id: "b", group: null }]],
    ["renaming while editing moves the kept ones and frees the rest", "front", ["a"], "web", [{ id: "a", group: "front" }, { id: "b", group: null }]],
    ["a new group never frees anyone", "ops2", [], null, []],
  ])("%s", (_, name, checked, editing, expected) => {
    expect(groupSheetChanges(all, name, new Set(checked), editing)).toEqual(expected);
  });
});

describe("the group sheet", () => {
  let bridge: FakeBridge;
  beforeEach(() => {
    localStorage.clear();
    bridge = installFakeBridge({
      workspace_update: ({ id, patch }) => ({ ...useWorkspaceState.getState().workspaces.find((w) => w.id === id), ...(patch as object) }),
    });
    resetWorkspaceStateForTests();
    useWorkspaceState.setState({ workspaces: all, loaded: true });
  });

  it("creates a group once it has a name and a workspace, and shows the others' groups", async () => {
    const saved = vi.fn();
    render(<GroupSheet editing={null} initial={["d"]} onClose={() => undefined} onSaved={saved} />);
    const create = screen.getByTestId("group-save") as HTMLButtonElement;
    expect([create.textContent, create.disabled]).toEqual(["Create group", true]);
    expect(screen.getByText("Workspaces in it")).toBeTruthy();
    expect(screen.getAllByText("web")).toHaveLength(2);
    fireEvent.change(screen.getByTestId("group-name"), { target: { value: "  tools " } });
    expect(create.disabled).toBe(false);
    fireEvent.click(screen.getAllByTestId("group-member").find((b) => b.getAttribute("data-workspace-id") === "d")!);
    expect(create.disabled).toBe(true);
    fireEvent.click(screen.getAllByTestId("group-member").find((b) => b.getAttribute("data-workspace-id") === "c")!);
    await act(async () => fireEvent.click(create));
    expect(bridge.callsOf("workspace_update")).toEqual([{ id: "c", patch: { group: "tools" } }]);
    expect(saved).toHaveBeenCalledWith("tools");
  });

  it("editing a group until it is empty clears the filter", async () => {
    const saved = vi.fn();
    render(<GroupSheet editing="web" initial={[]} onClose={() => undefined} onSaved={saved} />);
    const save = screen.getByTestId("group-save") as HTMLButtonElement;
    expect(save.textContent).toBe("Save");
    for (const box of screen.getAllByTestId("group-member").filter((b) => (b as HTMLInputElement).checked)) fireEvent.click(box);
    await act(async () => fireEvent.click(save));
    expect(bridge.callsOf("workspace_update")).toEqual([{ id: "a", patch: { group: null } }, { id: "b", patch: { group: null } }]);
    expect(saved).toHaveBeenCalledWith(null);
  });
});
