import { beforeEach, expect, it } from "vitest";
import { useHosts } from "./hostsStore";
import { useWorkspaceState } from "./workspaceState";
import { useView } from "./shellStores";
import { frontSession } from "../shell/bodyView";
import { installFakeBridge } from "../test/fakeBridge";

beforeEach(() => {
  installFakeBridge({ pty_kill: () => null });
  useView.getState().setView("hosts");
  useWorkspaceState.setState({
    workspaces: [{ id: "w1", name: "api", agent: "claude", color: "#fff", created_at: 0 }],
    sessions: [
      { id: "term", workspaceId: "w1", createdAt: 1 },
      { id: "ssh1", workspaceId: "w1", createdAt: 2, kind: "ssh" },
      { id: "ssh2", workspaceId: "w1", createdAt: 3, kind: "ssh" },
    ],
    focusedWorkspaceId: "w1",
    // The second connection was opened last, so it has the focus.
    focusedSessionId: "ssh2",
  });
  useHosts.setState({ activeSessionId: "ssh2" });
});

it("the connection switched to is the focused session, as it is the one in front", () => {
  useHosts.getState().setActiveSession("ssh1");
  expect(frontSession()).toBe("ssh1");
  expect(useWorkspaceState.getState().focusedSessionId).toBe("ssh1");
});

it("closing the connection on screen shows and focuses the one left", () => {
  useHosts.setState({ activeSessionId: "ssh2" });
  useWorkspaceState.setState({ focusedSessionId: "term" });
  useHosts.getState().closeConnection("ssh2");
  expect(useHosts.getState().activeSessionId).toBe("ssh1");
  expect(useWorkspaceState.getState().focusedSessionId).toBe("ssh1");
});
