import { beforeEach, describe, expect, it } from "vitest";
import { act, fireEvent, render, screen } from "@testing-library/react";
import { installFakeBridge, type FakeBridge } from "../test/fakeBridge";
import { resetWorkspaceStateForTests, useWorkspaceState } from "../state/workspaceState";
import { WorkspaceSettingsDialog } from "./WorkspaceSettingsDialog";
import { useAccount } from "../account/accountStore";

const ws = { id: "w1", name: "api", agent: "claude", color: "#7c9cff", cwd: "/p", created_at: 0, group: null, autoStartCommand: null };
let bridge: FakeBridge;
let closed: number;

async function flush() {
  for (let i = 0; i < 10; i++) await act(async () => undefined);
}

beforeEach(async () => {
  localStorage.clear();
  resetWorkspaceStateForTests();
  closed = 0;
  bridge = installFakeBridge({
    workspace_get_env_vars: () => ({ NODE_ENV: "dev" }),
    mcp_servers_read: () => {
      throw "no such command";
    },
    workspace_update: (a) => ({ ...ws, ...(a.patch as object) }),
    fs_resolve_dir: (a) => a.path,
    sync_now: () => null,
    workspace_missing_folders: () => [],
  });
  useWorkspaceState.setState({ workspaces: [ws], loaded: true });
  useAccount.setState({ available: true, user: null });
  render(<WorkspaceSettingsDialog workspaceId="w1" onClose={() => closed++} onCloseTab={() => undefined} />);
  await flush();
});

describe("workspace settings dialog", () => {
  it("opens with the keyboard in the name field, and keeps it on the section list when General is picked again", () => {
    expect(document.activeElement).toBe(screen.getByTestId("ws-name"));
    const general = screen.getByTestId("ws-section-general");
    fireEvent.click(screen.getByTestId("ws-section-env"));
    general.focus();
    fireEvent.click(general);
    expect(document.activeElement).toBe(general);
  });

  it("is a tab list: the arrows move the focus with the section, one tab is a Tab stop, and the ID comes before it in the keyboard's order", async () => {
    const tab = (id: string) => screen.getByTestId(`ws-section-${id}`);
    tab("danger").focus();
    fireEvent.click(tab("danger"));
    for (const [key, id] of [["ArrowDown", "general"], ["ArrowDown", "agent"], ["ArrowUp", "general"], ["ArrowUp", "danger"]]) {
      fireEvent.keyDown(document.activeElement!, { key });
      await act(async () => new Promise((r) => requestAnimationFrame(() => r(undefined))));
      expect(document.activeElement).toBe(tab(id));
      expect(tab(id).getAttribute("aria-selected")).toBe("true");
      expect(screen.getByRole("tabpanel").getAttribute("aria-labelledby")).toBe(tab(id).id);
      expect(screen.getAllByRole("tab").map((t) => t.tabIndex)).toEqual(["general", "agent", "env", "mcp", "danger"].map((s) => (s === id ? 0 : -1)));
    }
    // Tab from the list goes into the shown section: nothing focusable sits between them.
    const order = [...document.querySelectorAll<HTMLElement>("button, input, textarea, [tabindex]")].filter((el) => el.tabIndex >= 0);
    const at = order.indexOf(tab("danger"));
    expect(order[at - 1].textContent).toMatch(/^ID /);
    expect(screen.getByRole("tabpanel").contains(order[at + 1])).toBe(true);
  });

  it("saves a colour change with the current values and the variables, but no worktree fields and no MCP write", async () => {
    fireEvent.click(screen.getByRole("radio", { name: "#ff8fa3" }));
    expect(screen.getByTestId("ws-foot-note").textContent).toBe("Unsaved changes");
    fireEvent.click(screen.getByTestId("ws-save"));
    await flush();
    expect(bridge.callsOf("workspace_update")).toEqual([
      { id: "w1", patch: { name: "api", agent: "claude", color: "#ff8fa3", group: null, cwd: "/p", autoStartCommand: null, envVars: { NODE_ENV: "dev" } } },
    ]);
    expect(bridge.callsOf("mcp_servers_write")).toEqual([]);
    expect(closed).toBe(1);
  });

  it("offers syncing only where there is an account service to sync with", async () => {
    expect(screen.getByLabelText("Sync to my other computers")).toBeTruthy();
    act(() => useAccount.setState({ available: false }));
    expect(screen.queryByLabelText("Sync to my other computers")).toBeNull();
  });

  it("turns pasted .env lines into rows and blocks a name set twice", async () => {
    fireEvent.click(screen.getByTestId("ws-section-env"));
    fireEvent.click(screen.getByTestId("ws-env-add"));
    const names = () => screen.getAllByLabelText("Name") as HTMLInputElement[];
    fireEvent.paste(names()[1], { clipboardData: { getData: () => 'export A=1\nB="2"' } });
    expect(names().map((n) => n.value)).toEqual(["NODE_ENV", "A", "B"]);
    fireEvent.click(screen.getByTestId("ws-env-add"));
    fireEvent.change(names()[3], { target: { value: "A" } });
    expect(screen.getByText("A is set twice.")).toBeTruthy();
    fireEvent.click(screen.getByTestId("ws-save"));
    await flush();
    expect(bridge.callsOf("workspace_update")).toEqual([]);
    expect(screen.getByTestId("ws-foot-note").textContent).toBe("One thing to fix before saving");
  });

  it("puts the focus in the name field of a row added by the button or by Enter in the last value", () => {
    fireEvent.click(screen.getByTestId("ws-section-env"));
    const names = () => screen.getAllByLabelText("Name") as HTMLInputElement[];
    const values = () => screen.getAllByLabelText("Value") as HTMLInputElement[];
    fireEvent.click(screen.getByTestId("ws-env-add"));
    expect(document.activeElement).toBe(names()[1]);
    fireEvent.change(names()[1], { target: { value: "A" } });
    fireEvent.keyDown(values()[1], { key: "Enter" });
    expect(names()).toHaveLength(3);
    expect(document.activeElement).toBe(names()[2]);
    // Typing in a row that was not just added keeps the focus where it is.
    values()[0].focus();
    fireEvent.change(values()[0], { target: { value: "production" } });
    expect(document.activeElement).toBe(values()[0]);
  });

  it("asks before closing with unsaved edits", async () => {
    fireEvent.change(screen.getByTestId("ws-name"), { target: { value: "" } });
    expect(screen.getByText("It needs a name.")).toBeTruthy();
    fireEvent.keyDown(screen.getByTestId("workspace-settings"), { key: "Escape" });
    await flush();
    expect(closed).toBe(0);
  });

  it("names the danger zone's button for what it does: Close tab with nothing running, Stop sessions otherwise", async () => {
    fireEvent.click(screen.getByTestId("ws-section-danger"));
    expect(screen.getByTestId("ws-stop-sessions").textContent).toBe("Close tab");
    await act(async () => void useWorkspaceState.getState().openSession("w1"));
    expect(screen.getByTestId("ws-stop-sessions").textContent).toBe("Stop sessions");
  });
});
