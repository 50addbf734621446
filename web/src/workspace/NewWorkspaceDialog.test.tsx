import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen } from "@testing-library/react";
import { installFakeBridge, type FakeBridge } from "../test/fakeBridge";
import { NewWorkspaceDialog } from "./NewWorkspaceDialog";
import { resetWorkspaceStateForTests, useWorkspaceState } from "../state/workspaceState";
import { useModalCount } from "../common/modal";
import { restoreMany } from "./deleteFlow";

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

// A small back end: folders under /home/u, workspaces with a trash. A missing folder answers late,
// so an earlier text's failure arrives after a later text's success.
function folderBackEnd() {
  const folders = new Set(["/home/u", "/home/u/pp", "/home/u/pp/a", "/home/u/pp/b", "/home/u/pp/c", "/home/u/pp/z"]);
  const view = (id: string, name: string, cwd: string) => ({ id, name, agent: "shell", color: "#7c9cff", cwd, created_at: 1 });
  let workspaces = [view("wa", "a", "/home/u/pp/a"), view("wb", "b", "/home/u/pp/b"), view("wz", "z", "/home/u/pp/z")];
  const trash: typeof workspaces = [];
  const later = <T,>(ms: number, f: () => T) => new Promise<T>((resolve, reject) => setTimeout(() => {
    try {
      resolve(f());
    } catch (e) {
      reject(e);
    }
  }, ms));
  const expand = (p: string) => p.trim().replace(/^~(?=\/|$)/, "/home/u").replace(/(.)\/+$/, "$1");
  return installFakeBridge({
    fs_resolve_dir: ({ path }) => {
      const full = expand(String(path));
      return folders.has(full) ? later(10, () => full) : later(1500, () => { throw `${full} isn't a folder`; });
    },
    fs_list_dirs: ({ path }) => [...folders].filter((f) => f.startsWith(`${path}/`) && !f.slice(String(path).length + 1).includes("/")).map((f) => f.slice(f.lastIndexOf("/") + 1)),
    git_summary: () => ({ isRepo: false, branch: null, changed: 0 }),
    workspace_list: () => workspaces,
    workspace_load_issue: () => null,
    workspace_missing_folders: () => [],
    workspace_create: (a) => {
      const w = view(`w${workspaces.length + trash.length + 1}`, String(a.name), String(a.cwd));
      workspaces = [...workspaces, w];
      return w;
    },
    workspace_delete: ({ id }) => {
      trash.push(...workspaces.filter((w) => w.id === id));
      workspaces = workspaces.filter((w) => w.id !== id);
      return { trashed: true };
    },
    workspace_restore: ({ id }) => {
      const w = trash.splice(trash.findIndex((x) => x.id === id), 1)[0];
      workspaces = [...workspaces, w];
      return { workspace: w };
    },
    workspace_rename: ({ id, name }) => {
      workspaces = workspaces.map((w) => (w.id === id ? { ...w, name: String(name) } : w));
      return workspaces.find((w) => w.id === id)!;
    },
    pty_kill: () => null,
    sync_now: () => null,
  });
}

const histories: [string, () => Promise<unknown>][] = [
  ["nothing else", async () => undefined],
  ["a deletion", () => useWorkspaceState.getState().deleteWorkspace("wa")],
  ["two deletions", async () => {
    await useWorkspaceState.getState().deleteWorkspace("wa");
    await useWorkspaceState.getState().deleteWorkspace("wz");
  }],
  ["a deletion and its undo", async () => {
    await useWorkspaceState.getState().deleteWorkspace("wa");
    await restoreMany([{ id: "wa", name: "a" }]);
  }],
  ["a rename", () => useWorkspaceState.getState().renameWorkspace("wa", "alpha")],
];

const folderInput = () => screen.getByTestId("nw-folder") as HTMLInputElement;
const change = (value: string) => fireEvent.change(folderInput(), { target: { value } });

// How the existing folder ~/pp/c gets into the field.
const entries: [string, () => Promise<unknown>][] = [
  ["typed, with a slip corrected", async () => {
    fireEvent.focus(folderInput());
    for (const text of ["~", "~/", "~/p", "~/pp", "~/pp/", "~/pp/x"]) {
      change(text);
      await settle(120);
    }
    await settle(400);
    change("~/pp/");
    await settle(120);
    change("~/pp/c");
  }],
  ["pasted", async () => change("~/pp/c")],
  ["picked from Recent", async () => fireEvent.click(screen.getByRole("button", { name: "~/pp/c" }))],
  ["taken from the suggestions", async () => {
    fireEvent.focus(folderInput());
    change("~/pp/");
    await settle(200);
    const c = [...screen.getByTestId("folder-suggestions").querySelectorAll("li")].find((li) => li.querySelector(".folder-name")!.textContent === "c")!;
    fireEvent.mouseDown(c);
  }],
];

describe("the folder check of an existing folder", () => {
  const cases = histories.flatMap(([after, history]) => entries.map(([how, enter]) => [how, after, history, enter] as const));
  it.each(cases)("finds it %s after %s, and creates the workspace there", async (_how, _after, history, enter) => {
    bridge = folderBackEnd();
    await act(() => useWorkspaceState.getState().refresh());
    // A terminal of b went to ~/pp/c: the dialog offers it under Recent.
    useWorkspaceState.setState({ sessions: [{ id: "s1", workspaceId: "wb", createdAt: 1, cwd: "/home/u/pp/c" }] });
    await act(history);
    const onClose = vi.fn();
    render(<NewWorkspaceDialog onClose={onClose} />);
    await enter();
    await settle(2000);
    expect(screen.getByTestId("nw-check").textContent).toBe("Folder found · not a git repository");
    fireEvent.click(screen.getByTestId("nw-create"));
    await settle(100);
    expect(screen.queryByTestId("nw-error")).toBeNull();
    expect(bridge.callsOf("workspace_create").map((a) => [a.name, a.cwd])).toEqual([["c", "/home/u/pp/c"]]);
    expect(onClose).toHaveBeenCalled();
  });
});
