import { beforeEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen } from "@testing-library/react";
import { Stage } from "./Stage";
import { ConfirmDialog } from "../common/ConfirmDialog";
import { useArranged } from "./stageModel";
import { resetWorkspaceStateForTests, useWorkspaceState } from "../state/workspaceState";
import { installFakeBridge, type FakeBridge } from "../test/fakeBridge";
import { emitPageEvent, onPageEvent } from "../lib/events";
import { MenuHost } from "../common/Menu";
import { useGitSummaries } from "../state/gitSummary";
import { useTerminalActivity } from "../terminal/watchers";

let bridge: FakeBridge;
let width = 1200;
let height = 700;

beforeEach(() => {
  localStorage.clear();
  width = 1200;
  height = 700;
  Object.defineProperty(HTMLElement.prototype, "clientWidth", { configurable: true, get: () => width });
  Object.defineProperty(HTMLElement.prototype, "clientHeight", { configurable: true, get: () => height });
  bridge = installFakeBridge({
    pty_kill: () => null,
    sync_now: () => null,
    workspace_missing_folders: () => [],
    workspace_update: ({ id, patch }) => ({ ...useWorkspaceState.getState().workspaces.find((w) => w.id === id), ...(patch as object) }),
  });
  resetWorkspaceStateForTests();
  useArranged.setState({ ids: [] });
  useWorkspaceState.setState({ workspaces: [{ id: "w", name: "Proj", agent: "claude", color: "", created_at: 0, layout: "auto" }], loaded: true });
  useWorkspaceState.getState().focusWorkspace("w");
});

const labels = () => screen.getAllByTestId("block").map((b) => b.getAttribute("data-session-id"));

/** The workspace's stage, with the host of its menus. */
const renderStage = () =>
  render(
    <>
      <Stage workspaceId="w" />
      <MenuHost />
    </>,
  );

/** The workspace arranged in three columns, which a stage narrower than 1000 px shows as one block with tabs. */
function arrangeColumns(): void {
  useArranged.setState({ ids: ["w"] });
  useWorkspaceState.setState({ workspaces: [{ ...useWorkspaceState.getState().workspaces[0], layout: "columns" }] });
}

describe("stage", () => {
  it("shows the empty state and starts a terminal from it", () => {
    render(<Stage workspaceId="w" />);
    expect(screen.getByTestId("stage-empty").textContent).toContain("Start something in Proj");
    fireEvent.click(screen.getByTestId("stage-new-terminal"));
    expect(labels()).toHaveLength(1);
  });

  it("a never-arranged workspace shows main-right; choosing a layout writes it and arranges the workspace", async () => {
    const st = useWorkspaceState.getState();
    st.openSession("w");
    st.openSession("w");
    render(<Stage workspaceId="w" />);
    expect(screen.getByTestId("stage").getAttribute("data-layout")).toBe("main-right");
    await act(async () => fireEvent.click(screen.getByTestId("layout-columns")));
    expect(bridge.callsOf("workspace_update")).toEqual([{ id: "w", patch: { layout: "columns" } }]);
    expect(useArranged.getState().ids).toEqual(["w"]);
    expect(screen.getByTestId("stage").getAttribute("data-layout")).toBe("columns");
  });

  it("a stage too small for its layout shows one block with tabs", async () => {
    width = 700;
    const st = useWorkspaceState.getState();
    const ids = [st.openSession("w").id, st.openSession("w").id, st.openSession("w").id];
    arrangeColumns();
    renderStage();
    expect(labels()).toEqual([ids[2]]);
    expect(screen.getAllByTestId("block-tab")).toHaveLength(3);
    expect(screen.queryByTestId("layout-columns")).toBeNull();
    // A tab shows its session's state; the header offers the layouts that fit this stage.
    act(() => useTerminalActivity.getState().setRunning(ids[0], true));
    const tab = screen.getAllByTestId("block-tab").find((t) => t.dataset.sessionTab === ids[0])!;
    expect(tab.dataset.state).toBe("working");
    expect(tab.dataset.tip).toMatch(/^shell — Working {2}\S+1$/);
    fireEvent.click(screen.getByTestId("block-layout"));
    // The greyed layouts say why.
    expect(document.querySelector(".quiet-menu .quiet-menu-heading")?.textContent).toBe("The window is too small for the greyed layouts");
    const rows = [...document.querySelectorAll<HTMLElement>(".quiet-menu [role^=menuitem]")];
    expect(rows.filter((r) => !r.hasAttribute("disabled") && r.getAttribute("aria-disabled") !== "true").map((r) => r.textContent!.replace(/⌘⌥\d|Ctrl\+Alt\+\d/, "").trim())).toEqual(["Auto grid", "Main + bottom", "Rows"]);
    await act(async () => fireEvent.click(rows.find((r) => r.textContent!.startsWith("Rows"))!));
    expect(bridge.callsOf("workspace_update").at(-1)).toMatchObject({ patch: { layout: "rows" } });
  });

  it("a stage first drawn while its workspace loads is laid out by its size once it comes", () => {
    width = 700;
    const st = useWorkspaceState.getState();
    st.openSession("w");
    st.openSession("w");
    st.openSession("w");
    useArranged.setState({ ids: ["w"] });
    const ws = useWorkspaceState.getState().workspaces[0];
    useWorkspaceState.setState({ workspaces: [], loaded: false });
    renderStage();
    expect(screen.getByTestId("stage-loading")).toBeTruthy();
    act(() => useWorkspaceState.setState({ workspaces: [ws], loaded: true }));
    // One column of 700 px, not the three of a stage whose width is unknown.
    expect(screen.getAllByTestId("block").map((b) => b.style.width)).toEqual(Array(3).fill("calc(1 * (100% - 0px))"));
    // And again at every size the window takes.
    width = 1200;
    act(() => void window.dispatchEvent(new Event("resize")));
    expect(screen.getAllByTestId("block").map((b) => b.style.width)).toEqual(Array(3).fill("calc(0.3333333333333333 * (100% - 16px))"));
  });

  it("a chat too low to show its transcript in the auto grid makes the stage single, with tabs", () => {
    width = 1000;
    height = 453;
    const st = useWorkspaceState.getState();
    const chat = st.openSession("w", { agentView: "chat" });
    st.openSession("w");
    st.openSession("w");
    useArranged.setState({ ids: ["w"] });
    renderStage();
    expect(labels()).toHaveLength(1);
    expect(screen.getAllByTestId("block-tab")).toHaveLength(3);
    // The header offers the layouts where the chat has its room: big on the left, or a column.
    fireEvent.click(screen.getByTestId("block-layout"));
    const rows = [...document.querySelectorAll<HTMLElement>(".quiet-menu [role^=menuitem]")];
    expect(rows.filter((r) => !r.hasAttribute("disabled")).map((r) => r.textContent!.replace(/⌘⌥\d|Ctrl\+Alt\+\d/, "").trim())).toEqual(["Main + right", "Columns"]);
    // A taller window gives the chat its room: three blocks again.
    height = 700;
    act(() => void window.dispatchEvent(new Event("resize")));
    expect(labels()).toHaveLength(3);
    expect(labels()).toContain(chat.id);
  });

  it("a chat block offers to exit its agent outside single mode only", () => {
    const st = useWorkspaceState.getState();
    const chat = st.openSession("w", { agentView: "chat" });
    const codex = st.openSession("w", { agentView: "chat", chatAgent: "codex" });
    st.openSession("w");
    const { unmount } = render(<Stage workspaceId="w" />);
    const exits = screen.getAllByTestId("block-exit-claude");
    expect(exits.map((b) => [b.closest("[data-session-id]")!.getAttribute("data-session-id"), b.getAttribute("data-tip")])).toEqual([
      [chat.id, "Exit Claude — back to the terminal"],
      [codex.id, "Exit Codex — back to the terminal"],
    ]);
    unmount();
    width = 500;
    useWorkspaceState.getState().focusSession(chat.id);
    render(<Stage workspaceId="w" />);
    expect(labels()).toEqual([chat.id]);
    expect(screen.queryByTestId("block-exit-claude")).toBeNull();
  });

  it("a terminal block's menu opens Claude here, reviews the folder's changes with their count and opens its docs", async () => {
    const st = useWorkspaceState.getState();
    const term = st.openSession("w", { initialCwd: "/src/api" });
    useWorkspaceState.getState().patchSession(term.id, { cwd: "/src/api" });
    useGitSummaries.setState({ byFolder: { "/src/api": { at: Date.now(), summary: { isRepo: true, changed: 3 } as never } } });
    renderStage();
    await act(async () => fireEvent.click(screen.getByTestId("block-more")));
    const items = screen.getAllByRole("menuitem").map((i) => i.textContent);
    expect(items).toEqual(expect.arrayContaining(["Open Claude hereCtrl+Alt+Shift+T", "Review changes (3)", "Project docs…", "Copy folder path"]));
    expect(items.indexOf("Open Claude hereCtrl+Alt+Shift+T")).toBe(2);
  });

  it("the toolbar shows the folder's changes as the way into their review", async () => {
    useWorkspaceState.setState((s) => ({ workspaces: s.workspaces.map((w) => ({ ...w, cwd: "/src/api" })) }));
    useGitSummaries.setState({ byFolder: {} });
    bridge.handlers.git_summary = () => ({ isRepo: true, branch: "main", changed: 4, ahead: null, behind: null });
    const asked: unknown[] = [];
    const off = onPageEvent("open-changes", (d) => asked.push(d));
    await act(async () => void render(<Stage workspaceId="w" />));
    const button = await screen.findByTestId("stage-changes");
    expect(button.textContent).toBe("4 changes");
    fireEvent.click(button);
    off();
    expect(asked).toEqual([{ cwd: "/src/api" }]);
  });

  it("closing a block asks first and then kills its session", async () => {
    const s = useWorkspaceState.getState().openSession("w");
    render(
      <>
        <Stage workspaceId="w" />
        <ConfirmDialog />
      </>,
    );
    await act(async () => fireEvent.click(screen.getByTestId("block-close")));
    expect(screen.getByRole("alertdialog").textContent).toContain("Close this session?");
    await act(async () => fireEvent.click(screen.getByTestId("confirm-ok")));
    expect(bridge.callsOf("pty_kill")).toEqual([{ id: s.id }]);
    expect(useWorkspaceState.getState().sessions).toEqual([]);
  });

  it("moving a block of an implicit layout writes the order and main-right", async () => {
    const st = useWorkspaceState.getState();
    const a = st.openSession("w");
    const b = st.openSession("w");
    st.focusSession(a.id);
    render(<Stage workspaceId="w" />);
    await act(async () => emitPageEvent("move-block", { dir: "right" }));
    expect(labels()).toEqual([b.id, a.id]);
    expect(bridge.callsOf("workspace_update")).toEqual([{ id: "w", patch: { layout: "main-right" } }]);
  });

  const press = (el: Element) => act(async () => void fireEvent.keyDown(el, { key: "F2" }));
  // The focus goes back to where it was as the field opened: the More button the menu gave it back
  // to, or the terminal.
  const more = () => screen.getByTestId("block-more");
  it.each<[string, number, () => Promise<void>, (terminal: Element) => Element]>([
    ["the menu's Rename, with tabs", 700, async () => {
      await act(async () => fireEvent.click(screen.getByTestId("block-more")));
      await act(async () => fireEvent.click(screen.getByRole("menuitem", { name: /^Rename/ })));
    }, more],
    ["F2 on the shown tab", 700, () => press(screen.getAllByTestId("block-tab").find((t) => t.getAttribute("aria-selected") === "true")!), (t) => t],
    ["F2 on the title", 1200, () => press(document.querySelector(".quiet-block-title")!), (t) => t],
  ])("%s renames the shown session, and the focus goes back where it was", async (_, w, start, back) => {
    width = w;
    const rects = vi.spyOn(HTMLElement.prototype, "getClientRects").mockReturnValue([{}] as unknown as DOMRectList);
    const st = useWorkspaceState.getState();
    // Three columns don't fit 700 px: one block shows, with a tab for each session.
    const shown = w < 1000 ? (st.openSession("w"), st.openSession("w"), st.openSession("w")) : st.openSession("w");
    arrangeColumns();
    renderStage();
    expect(screen.queryAllByTestId("block-tab").length).toBe(w < 1000 ? 3 : 0);
    // The terminal the user was typing in.
    const terminal = document.body.appendChild(document.createElement("textarea"));
    terminal.focus();
    try {
      await start();
      const field = document.activeElement as HTMLInputElement;
      expect(field.classList.contains("quiet-rename")).toBe(true);
      field.value = "build";
      await act(async () => void fireEvent.keyDown(field, { key: "Enter" }));
      await act(() => new Promise<void>((r) => requestAnimationFrame(() => r())));
      expect(useWorkspaceState.getState().sessions.find((x) => x.id === shown.id)?.name).toBe("build");
      expect(document.querySelector(".quiet-rename")).toBeNull();
      expect(document.activeElement).toBe(back(terminal));
    } finally {
      terminal.remove();
      rects.mockRestore();
    }
  });
});
