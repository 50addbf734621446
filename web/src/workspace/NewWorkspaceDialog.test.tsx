import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen } from "@testing-library/react";
import { installFakeBridge, type FakeBridge } from "../test/fakeBridge";
import { NewWorkspaceDialog } from "./NewWorkspaceDialog";
import { resetWorkspaceStateForTests, useWorkspaceState } from "./workspaceState";
import { useModalCount } from "../common/modal";

let bridge: FakeBridge;

beforeEach(() => {
  vi.useFakeTimers();
  localStorage.clear();
  resetWorkspaceStateForTests();
  bridge = installFakeBridge({
    fs_resolve_dir: ({ path }) => {
      if (path === "~/proj" || path === "~") return path === "~" ? "/home/u" : "/home/u/proj";
      throw `not a folder: ${path}`;
    },
    fs_list_dirs: () => ["Projects", "proj", "music"],
    fs_make_dir: ({ parent, name }) => `${parent}/${name}`,
    workspace_create: (a) => ({ id: "w1", name: a.name, agent: a.agent, color: a.color, cwd: a.cwd, created_at: 1 }),
    workspace_update: ({ id, patch }) => ({ id, name: "x", agent: "claude", color: "", created_at: 1, ...(patch as object) }),
    workspace_missing_folders: () => [],
    sync_now: () => null,
  });
});
afterEach(() => vi.useRealTimers());

async function settle(ms = 400) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

describe("new workspace dialog", () => {
  it("creates a workspace from a folder, names it after the folder and opens it", async () => {
    const opened: string[] = [];
    window.addEventListener("caldrow:open-workspace", (e) => opened.push((e as CustomEvent).detail.id));
    const onClose = vi.fn();
    render(<NewWorkspaceDialog onClose={onClose} group="Work" />);
    expect(useModalCount.getState().count).toBe(1);
    fireEvent.change(screen.getByTestId("nw-folder"), { target: { value: "~/proj" } });
    await settle();
    expect(screen.getByTestId("nw-check").textContent).toContain("Folder found");
    expect(screen.getByTestId("nw-name").getAttribute("placeholder")).toBe("proj");
    fireEvent.click(screen.getByTestId("nw-agent-shell"));
    fireEvent.click(screen.getByTestId("nw-create"));
    await settle(0);
    expect(bridge.callsOf("workspace_create")).toEqual([
      { name: "proj", agent: "shell", color: "#7c9cff", cwd: "/home/u/proj", worktree: null },
    ]);
    expect(bridge.callsOf("workspace_update")).toEqual([{ id: "w1", patch: { group: "Work" } }]);
    expect(opened).toEqual(["w1"]);
    expect(onClose).toHaveBeenCalled();
    expect(useWorkspaceState.getState().focusedWorkspaceId).toBe("w1");
  });

  it("shows the first problem and keeps the dialog open", async () => {
    const onClose = vi.fn();
    render(<NewWorkspaceDialog onClose={onClose} />);
    fireEvent.click(screen.getByTestId("nw-create"));
    await settle(0);
    expect(screen.getByTestId("nw-error").textContent).toBe("Give it a name.");
    fireEvent.change(screen.getByTestId("nw-folder"), { target: { value: "~/nowhere" } });
    fireEvent.change(screen.getByTestId("nw-name"), { target: { value: "X" } });
    await settle();
    expect(screen.getByTestId("nw-check").textContent).toBe("No folder here yet — pick another, or start from Empty to create it.");
    fireEvent.click(screen.getByTestId("nw-create"));
    await settle(0);
    expect(screen.getByTestId("nw-error").textContent).toBe("There's no folder at ~/nowhere.");
    expect(bridge.callsOf("workspace_create")).toEqual([]);
    expect(onClose).not.toHaveBeenCalled();
  });

  it("empty mode makes the slug folder under the parent", async () => {
    render(<NewWorkspaceDialog onClose={() => undefined} />);
    fireEvent.click(screen.getByTestId("nw-mode-empty"));
    fireEvent.change(screen.getByTestId("nw-name"), { target: { value: "My App!" } });
    expect(screen.getByTestId("nw-path").textContent).toBe("~/Projects/my-app");
    fireEvent.click(screen.getByTestId("nw-create"));
    await settle(0);
    expect(bridge.callsOf("fs_make_dir")).toEqual([{ parent: "~/Projects", name: "my-app" }]);
    expect(bridge.callsOf("workspace_create")[0].cwd).toBe("~/Projects/my-app");
  });

  it("a clone without git_clone in this build reports the missing command", async () => {
    render(<NewWorkspaceDialog onClose={() => undefined} />);
    fireEvent.click(screen.getByTestId("nw-mode-clone"));
    fireEvent.change(screen.getByTestId("nw-url"), { target: { value: "git@example.com:me/tool.git" } });
    fireEvent.click(screen.getByTestId("nw-create"));
    await settle(0);
    expect(screen.getByTestId("nw-error").textContent).toBe("Command git_clone not found");
  });

  it("completes folders while typing", async () => {
    render(<NewWorkspaceDialog onClose={() => undefined} />);
    const input = screen.getByTestId("nw-folder");
    fireEvent.focus(input);
    fireEvent.change(input, { target: { value: "~/Pro" } });
    await settle(100);
    const items = screen.getByTestId("folder-suggestions").querySelectorAll("li");
    expect([...items].map((li) => li.querySelector(".folder-path")!.textContent)).toEqual(["~/Projects/", "~/proj/"]);
    fireEvent.keyDown(input, { key: "Tab" });
    expect((input as HTMLInputElement).value).toBe("~/Projects/");
  });
});
