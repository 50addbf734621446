import { beforeEach, describe, expect, it } from "vitest";
import { closeWorkspaceTab, openWorkspace, selectView } from "../state/navigation";
import { bodyView, frontSession } from "./bodyView";
import { useHosts } from "../state/hostsStore";
import { endUnshownSessions } from "./startup";
import { useOpenTabs, useView } from "../state/shellStores";
import { resetWorkspaceStateForTests, useWorkspaceState } from "../state/workspaceState";
import { installFakeBridge, type FakeBridge } from "../test/fakeBridge";
import { useToasts } from "../common/toasts";

const ws = (id: string) => ({ id, name: id.toUpperCase(), agent: "claude", color: "", created_at: 0 });
let bridge: FakeBridge;

beforeEach(() => {
  localStorage.clear();
  bridge = installFakeBridge({ pty_kill: () => null });
  resetWorkspaceStateForTests();
  useHosts.setState({ activeSessionId: null });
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

describe("what the body shows", () => {
  const connect = () => {
    const ssh = useWorkspaceState.getState().openSession("a", { kind: "ssh", hostId: "h" });
    useHosts.setState({ activeSessionId: ssh.id });
    return ssh.id;
  };

  it("an active connection is the body of every view, until a view or a workspace is chosen", () => {
    const chat = useWorkspaceState.getState().openSession("a", { agentView: "chat" });
    const ssh = connect();
    for (const view of ["hosts", "settings", "terminals"] as const) {
      useView.setState({ view });
      expect(bodyView()).toEqual({ kind: "ssh", sessionId: ssh });
      expect(frontSession()).toBe(ssh);
    }
    selectView("prompts");
    expect(bodyView()).toEqual({ kind: "view", view: "prompts" });
    expect(useHosts.getState().activeSessionId).toBeNull();
    connect();
    openWorkspace("a");
    useWorkspaceState.getState().focusSession(chat.id);
    expect(bodyView()).toEqual({ kind: "stage", workspaceId: "a" });
    expect(frontSession()).toBe(chat.id);
  });

  it("the focused session is in front only while its workspace is on screen", () => {
    const chat = useWorkspaceState.getState().openSession("a", { agentView: "chat" });
    openWorkspace("a");
    expect(frontSession()).toBe(chat.id);
    for (const view of ["home", "settings", "prompts", "hosts"] as const) {
      useView.setState({ view });
      expect(frontSession()).toBeNull();
    }
    // A focused workspace deleted elsewhere leaves Home on screen.
    useView.setState({ view: "terminals" });
    useWorkspaceState.setState({ workspaces: [ws("b")] });
    expect(bodyView()).toEqual({ kind: "home" });
    expect(frontSession()).toBeNull();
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
