import { beforeEach, describe, expect, it } from "vitest";
import { useWorkspaceState } from "../state/workspaceState";
import { useAttention } from "../terminal/watchers";
import { useChatStore } from "../chat/store";
import { INITIAL_CHAT, type PendingAsk } from "../chat/model";
import { useHosts } from "../state/hostsStore";
import { useView } from "../state/shellStores";
import { focusNextWaiting, openFirstWaiting } from "./waiting";

const ask: PendingAsk = { subtype: "can_use_tool", requestId: "r1", tool_name: "Bash", input: { command: "ls" } };

beforeEach(() => {
  useAttention.setState({ waiting: {}, tails: {}, finished: {}, failed: {} });
  useChatStore.setState({ chats: {} });
  useHosts.setState({ activeSessionId: null });
  useView.getState().setView("home");
  useWorkspaceState.setState({
    workspaces: [{ id: "w1", name: "api", agent: "claude", color: "#fff", created_at: 0 }, { id: "w2", name: "web", agent: "claude", color: "#fff", created_at: 0 }],
    sessions: [
      { id: "a", workspaceId: "w1", createdAt: 1 },
      { id: "b", workspaceId: "w2", createdAt: 2 },
      { id: "c", workspaceId: "w2", createdAt: 3, agentView: "chat" },
      { id: "ssh", workspaceId: "w1", createdAt: 4, kind: "ssh" },
    ],
    focusedWorkspaceId: null,
    focusedSessionId: null,
    zoomedByWorkspace: {},
  });
});

describe("bringing a waiting session into view", () => {
  it("takes the session marked earliest, whatever the list order, and shows its workspace", () => {
    useAttention.setState({ waiting: { a: 500, b: 200 } });
    focusNextWaiting();
    expect(useWorkspaceState.getState()).toMatchObject({ focusedWorkspaceId: "w2", focusedSessionId: "b" });
    expect(useView.getState().view).toBe("terminals");
  });

  it("opens the first chat with a pending request when no session carries a mark", () => {
    useChatStore.setState({ chats: { c: { ...INITIAL_CHAT, phase: "working", asks: [ask] } } });
    openFirstWaiting();
    expect(useWorkspaceState.getState()).toMatchObject({ focusedWorkspaceId: "w2", focusedSessionId: "c" });
  });

  it("makes a waiting SSH connection the active one on the hosts screen", () => {
    useAttention.setState({ waiting: { ssh: 1, a: 9 } });
    openFirstWaiting();
    expect(useHosts.getState().activeSessionId).toBe("ssh");
    expect(useView.getState().view).toBe("hosts");
    // In front, so it is the focused session: the tracker watches the others instead.
    expect(useWorkspaceState.getState().focusedSessionId).toBe("ssh");
  });

  it("does nothing when nothing waits", () => {
    openFirstWaiting();
    expect(useWorkspaceState.getState().focusedSessionId).toBeNull();
    expect(useView.getState().view).toBe("home");
  });
});
