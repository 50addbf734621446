import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { FakeBridge } from "../test/fakeBridge";
import { installFakeChatBackEnd } from "../test/fakeChatBackEnd";
import { useAccount } from "../account/accountStore";
import { installChatChannel } from "../chat/channel";
import { useChatStore } from "../chat/store";
import { isChatRunning, resetTransportForTests, startChat } from "../chat/transport";
import { useAttention } from "../terminal/watchers";
import { limitsStore, setNoLimits, setContextTokens } from "../usage/limitsStore";
import { useWorkspaceState } from "../state/workspaceState";
import { installSignOutCleanup } from "./signOutCleanup";

let bridge: FakeBridge;
let uninstall: () => void;

beforeEach(() => {
  resetTransportForTests();
  installChatChannel();
  bridge = installFakeChatBackEnd({
    auth_login: () => ({ user: { email: "ada@example.com", name: "Ada", method: "password", admin: false }, offline: false }),
    auth_logout: () => null,
  });
  useWorkspaceState.setState({
    workspaces: [{ id: "ws", name: "Lab", agent: "claude", color: "blue", created_at: 0, cwd: "/w" }],
    sessions: [
      { id: "chat-1", workspaceId: "ws", createdAt: 0, cwd: "/w", agentView: "chat" },
      { id: "chat-2", workspaceId: "ws", createdAt: 0, cwd: "/w", agentView: "chat" },
    ],
  });
  uninstall = installSignOutCleanup();
});
afterEach(() => {
  uninstall();
  vi.useRealTimers();
});

describe("signing out", () => {
  it("stops every agent chat before the session ends, and clears the marks and the limits view", async () => {
    await useAccount.getState().loginPassword("ada@example.com", "secret12");
    await startChat("chat-1");
    await startChat("chat-2");
    expect(isChatRunning("chat-1") && isChatRunning("chat-2")).toBe(true);
    useAttention.getState().markWaiting("term-1", 1, "$ make");
    useAttention.getState().markFinished("chat-1");
    useAttention.getState().markFailed("term-2");
    setNoLimits("ws");
    setContextTokens("chat-1", 1000, 200_000);

    await useAccount.getState().logout();

    const order = bridge.calls.map(([cmd]) => cmd).filter((cmd) => cmd === "chat_kill" || cmd === "auth_logout");
    expect(order).toEqual(["chat_kill", "chat_kill", "auth_logout"]);
    expect(bridge.callsOf("chat_kill").map((a) => a.id).sort()).toEqual(["chat-1", "chat-2"]);
    expect(isChatRunning("chat-1") || isChatRunning("chat-2")).toBe(false);
    expect(useChatStore.getState().chats).toEqual({});
    const marks = useAttention.getState();
    expect([marks.waiting, marks.tails, marks.finished, marks.failed]).toEqual([{}, {}, {}, {}]);
    expect(limitsStore.getState()).toMatchObject({ noLimits: {}, contextTokens: {} });
    expect(useAccount.getState().user).toBeNull();
  });

  it("does nothing of the sort once the application's view is gone", async () => {
    uninstall();
    await useAccount.getState().loginPassword("ada@example.com", "secret12");
    await startChat("chat-1");
    await useAccount.getState().logout();
    expect(bridge.callsOf("chat_kill")).toEqual([]);
    expect(isChatRunning("chat-1")).toBe(true);
    uninstall = () => undefined;
  });
});
