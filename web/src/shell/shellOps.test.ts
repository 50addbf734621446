import { beforeEach, describe, expect, it } from "vitest";
import { closeWorkspaceTab, selectView } from "./operations";
import { endUnshownSessions } from "./startup";
import { useOpenTabs, useView } from "./shellStores";
import { resetWorkspaceStateForTests, useWorkspaceState } from "../workspace/workspaceState";
import { installFakeBridge, type FakeBridge } from "../test/fakeBridge";
import { useToasts } from "../common/toasts";

const ws = (id: string) => ({ id, name: id.toUpperCase(), agent: "claude", color: "", created_at: 0 });
let bridge: FakeBridge;

beforeEach(() => {
  localStorage.clear();
  bridge = installFakeBridge({ pty_kill: () => null });
  resetWorkspaceStateForTests();
  useToasts.getState().clear();
  useWorkspaceState.setState({ workspaces: [ws("a"), ws("b")], loaded: true });
});

describe("shell operations", () => {
  it("closing the last open tab while focused leaves no workspace focused", () => {
    useOpenTabs.setState({ ids: ["a"] });
    useWorkspaceState.getState().focusWorkspace("a");
    closeWorkspaceTab("a");
    expect(useOpenTabs.getState().ids).toEqual([]);
    expect(useWorkspaceState.getState().focusedWorkspaceId).toBeNull();
  });

  it("closing a tab keeps busy sessions alive and says so", () => {
    useOpenTabs.setState({ ids: ["a", "b"] });
    useWorkspaceState.getState().focusWorkspace("a");
    const kept = useWorkspaceState.getState().openSession("a");
    useWorkspaceState.getState().openSession("a");
    useWorkspaceState.getState().patchSession(kept.id, { claudeSessionId: "x" });
    closeWorkspaceTab("a");
    expect(useWorkspaceState.getState().focusedWorkspaceId).toBe("b");
    expect(useWorkspaceState.getState().sessions.map((s) => s.id)).toEqual([kept.id]);
    const t = useToasts.getState().toasts[0];
    expect(t.title).toBe("1 session still running");
    expect(t.body).toBe("A is closed but kept alive in the background — reopen the tab to return to it, or use “Stop all sessions” to end it. 1 idle shell was closed.");
  });

  it("selecting Terminals shows Home, not the workspace on screen", () => {
    useWorkspaceState.getState().focusWorkspace("a");
    selectView("terminals");
    expect(useView.getState().view).toBe("terminals");
    expect(useWorkspaceState.getState().focusedWorkspaceId).toBeNull();
  });
});

describe("sessions left by an earlier page", () => {
  it("ends only those still alive that this page does not show", async () => {
    bridge.handlers.pty_resize = ({ id }) => {
      if (id === "dead") throw "unknown pty session: dead";
      return null;
    };
    await endUnshownSessions(new Set(["shown"]), ["shown", "hidden", "dead"]);
    expect(bridge.callsOf("pty_kill")).toEqual([{ id: "hidden" }]);
  });
});
