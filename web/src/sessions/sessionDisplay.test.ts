import { act, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge, type FakeBridge } from "../test/fakeBridge";
import { resetPtyBusForTests } from "../terminal/ptyBus";
import { installOutputWatcher, useAttention, useTerminalActivity, type WatcherEnv } from "../terminal/watchers";
import { useChatStore } from "../chat/store";
import { INITIAL_CHAT, type ChatModel, type PendingAsk } from "../chat/model";
import { useWorkspaceState } from "../state/workspaceState";
import { displayStateOf, useAskingSessions, useDisplayStates, useWorkspaceStates } from "./sessionDisplay";

const b64 = (s: string) => btoa(String.fromCharCode(...new TextEncoder().encode(s)));
const env: WatcherEnv = { now: () => Date.now(), windowFocused: () => true, notify: () => undefined, bell: () => undefined };
const ask: PendingAsk = { subtype: "can_use_tool", requestId: "r1", tool_name: "Bash", input: { command: "ls" } };

let bridge: FakeBridge;
const out = (id: string, text: string) => bridge.emit("pty-data", { id, data: b64(text) });
const chat = (id: string, patch: Partial<ChatModel>) => useChatStore.setState((s) => ({ chats: { ...s.chats, [id]: { ...INITIAL_CHAT, ...patch } } }));

beforeEach(() => {
  vi.useFakeTimers();
  resetPtyBusForTests();
  bridge = installFakeBridge({ pty_ack: () => null });
  useAttention.setState({ waiting: {}, tails: {}, finished: {}, failed: {} });
  useTerminalActivity.setState({ buckets: {}, running: {}, chatWorking: {} });
  useChatStore.setState({ chats: {} });
  useWorkspaceState.setState({
    workspaces: [{ id: "w1", name: "api", agent: "claude", color: "#fff", created_at: 0 }, { id: "w2", name: "web", agent: "claude", color: "#fff", created_at: 0 }],
    sessions: [
      { id: "t1", workspaceId: "w1", createdAt: 1 },
      { id: "c1", workspaceId: "w1", createdAt: 2, agentView: "chat" },
      { id: "t2", workspaceId: "w2", createdAt: 3 },
    ],
  });
});
afterEach(() => {
  vi.useRealTimers();
  delete window.__CALDROW__;
});

describe("a terminal's state follows its shell's command marks and its end", () => {
  it("is working between C and D, idle after, and idle when the shell dies mid-command", async () => {
    const off = installOutputWatcher(env);
    await vi.advanceTimersByTimeAsync(0);
    expect(displayStateOf("t1")).toBe("idle");
    out("t1", "$ sleep 15\r\n\x1b]133;C\x07");
    expect(displayStateOf("t1")).toBe("working");
    // Plain output alone is not a running command.
    out("t2", "lots of output\r\n");
    expect(displayStateOf("t2")).toBe("idle");
    out("t1", "\x1b]133;D;0\x07\x1b]133;A\x07$ ");
    expect(displayStateOf("t1")).toBe("idle");
    out("t1", "\x1b]133;C\x07");
    bridge.emit("pty-exit", { id: "t1", code: 137 });
    expect(displayStateOf("t1")).toBe("idle");
    off();
  });

  it("waits when the attention tracker marked it, even while a command runs", async () => {
    const off = installOutputWatcher(env);
    await vi.advanceTimersByTimeAsync(0);
    out("t1", "\x1b]133;C\x07Overwrite? [y/N]");
    useAttention.getState().markWaiting("t1", 1, "Overwrite? [y/N]");
    expect(displayStateOf("t1")).toBe("waiting");
    useAttention.getState().clearWaiting("t1");
    expect(displayStateOf("t1")).toBe("working");
    off();
  });
});

describe("a chat's state follows its record and marks", () => {
  it.each<[string, Partial<ChatModel>, "working" | "waiting" | "idle" | "failed"]>([
    ["a turn under way", { phase: "working" }, "working"],
    ["a pending permission request", { phase: "working", asks: [ask] }, "waiting"],
    ["a ready agent", { phase: "ready" }, "idle"],
    ["an agent that exited with an error", { phase: "exited", error: "Claude exited (code 3)." }, "failed"],
    ["an agent that was stopped", { phase: "exited", error: null }, "idle"],
  ])("%s", (_what, record, state) => {
    chat("c1", record);
    expect(displayStateOf("c1")).toBe(state);
  });

  it("shows a finished mark as done until work starts again", () => {
    chat("c1", { phase: "ready" });
    useAttention.getState().markFinished("c1");
    expect(displayStateOf("c1")).toBe("done");
    chat("c1", { phase: "working" });
    expect(displayStateOf("c1")).toBe("working");
  });
});

describe("the hooks keep every view current", () => {
  it("re-render with new states and fold a workspace by urgency", () => {
    const { result } = renderHook(() => ({ sessions: useDisplayStates(["t1", "c1"]), workspaces: useWorkspaceStates() }));
    expect(result.current.sessions).toEqual({ t1: "idle", c1: "idle" });
    expect(result.current.workspaces).toEqual({ w1: "idle", w2: "idle" });
    act(() => useTerminalActivity.getState().setRunning("t1", true));
    expect(result.current.sessions.t1).toBe("working");
    expect(result.current.workspaces.w1).toBe("working");
    act(() => chat("c1", { phase: "working", asks: [ask] }));
    expect(result.current.sessions.c1).toBe("waiting");
    expect(result.current.workspaces).toEqual({ w1: "waiting", w2: "idle" });
    act(() => useAttention.getState().markFailed("t2"));
    expect(result.current.workspaces.w2).toBe("failed");
  });

  it("do not re-render for streamed text that changes no state", () => {
    chat("c1", { phase: "working" });
    let renders = 0;
    renderHook(() => {
      renders++;
      return useDisplayStates(["c1"]);
    });
    const before = renders;
    act(() => chat("c1", { phase: "working", items: [{ kind: "text", id: "x", text: "hello", streaming: true }] }));
    expect(renders).toBe(before);
  });

  it("tell which chats ask, re-rendering when a question comes or goes, not for streamed text", () => {
    chat("c1", { phase: "working" });
    let renders = 0;
    const { result } = renderHook(() => {
      renders++;
      return useAskingSessions(["t1", "c1"]);
    });
    expect([...result.current]).toEqual([]);
    const before = renders;
    act(() => chat("c1", { phase: "working", items: [{ kind: "text", id: "x", text: "hello", streaming: true }] }));
    expect(renders).toBe(before);
    act(() => chat("c1", { phase: "working", asks: [ask] }));
    expect([...result.current]).toEqual(["c1"]);
    const asking = renders;
    act(() => chat("c1", { phase: "working", asks: [ask], items: [{ kind: "text", id: "x", text: "hello there", streaming: true }] }));
    expect(renders).toBe(asking);
    act(() => chat("c1", { phase: "working", asks: [] }));
    expect([...result.current]).toEqual([]);
  });
});
