import { beforeEach, describe, expect, it, vi } from "vitest";
import { toast, useToasts } from "../common/toasts";
import { installFakeChatBackEnd } from "../test/fakeChatBackEnd";
import type { FakeBridge } from "../test/fakeBridge";
import { useAttention } from "../terminal/watchers";
import { useWorkspaceState } from "../state/workspaceState";
import { installChatChannel } from "./channel";
import type { PendingAsk } from "./model";
import { askLabel, installChatNotices } from "./notices";
import { currentToken, resetTransportForTests, startChat } from "./transport";

const ID = "ses-n";
let bridge: FakeBridge;
const emit = (obj: unknown) => bridge.emit("chat-event", { id: ID, token: currentToken(ID), line: JSON.stringify(obj) });

beforeEach(async () => {
  resetTransportForTests();
  installChatChannel();
  installChatNotices();
  useToasts.getState().clear();
  useAttention.setState({ waiting: {}, tails: {}, finished: {}, failed: {} });
  useWorkspaceState.setState({
    workspaces: [{ id: "ws", name: "Lab", agent: "claude", color: "blue", created_at: 0, cwd: "/w" }],
    sessions: [{ id: ID, workspaceId: "ws", createdAt: 0, cwd: "/w", name: "Refactor" }],
    focusedSessionId: "other",
  });
  bridge = installFakeChatBackEnd();
  vi.spyOn(document, "hasFocus").mockReturnValue(true);
  await startChat(ID);
});

describe("chat notices", () => {
  it.each([
    [{ tool_name: "Bash", input: { command: "make" } }, "Run make"],
    [{ tool_name: "Write", input: { file_path: "/w/a.ts" } }, "Write /w/a.ts"],
    [{ tool_name: "Edit", input: { file_path: "/w/b.ts" } }, "Edit /w/b.ts"],
    [{ tool_name: "WebFetch", input: {}, description: "read docs" }, "WebFetch: read docs"],
    [{ tool_name: "Glob", input: {} }, "Glob"],
  ])("labels the waiting mark of %j", (ask, label) => {
    expect(askLabel({ subtype: "can_use_tool", requestId: "r", ...ask } as PendingAsk)).toBe(label);
  });

  it("a permission request of a chat out of sight marks it waiting and shows a toast", () => {
    emit({ type: "control_request", request_id: "r1", request: { subtype: "can_use_tool", tool_name: "Bash", input: { command: "make" } } });
    expect(useAttention.getState().tails[ID]).toBe("Run make");
    expect(useToasts.getState().toasts.map((t) => t.title)).toEqual(["⏳ Allow Bash: make?"]);
  });

  it("a finished turn marks the chat finished", () => {
    emit({ type: "system", subtype: "status", status: "requesting" });
    emit({ type: "result", subtype: "success", is_error: false });
    expect(ID in useAttention.getState().finished).toBe(true);
    expect(useToasts.getState().toasts.map((t) => t.kind)).toEqual(["success"]);
  });

  it.each([
    [{ code: null, signal: "SIGKILL", stderr: "" }, "Claude exited (signal SIGKILL)."],
    [{ code: 1, signal: null, stderr: "warming up\nError: the socket hung up\n" }, "Claude exited (code 1): warming up\nError: the socket hung up"],
    [{ code: 0, stderr: "" }, "Claude exited (code 0)."],
    [{ code: null, signal: "SIGKILL", stderr: "", supervisor: true }, "Claude's supervisor ended, so Caldrow ended Claude and everything it started."],
  ])("an agent that ends at rest out of sight is announced with why: %j", (exit, why) => {
    emit({ type: "system", subtype: "status", status: "requesting" });
    emit({ type: "result", subtype: "success", is_error: false });
    useToasts.getState().clear();
    bridge.emit("chat-exit", { id: ID, token: currentToken(ID), ...exit });
    expect(ID in useAttention.getState().failed).toBe(true);
    const [toast] = useToasts.getState().toasts;
    expect(toast).toMatchObject({ kind: "error", title: "⚠ Claude ended: Refactor", body: `Lab\n${why}`, duration: 0, action: { label: "Open chat" } });
    toast.action!.run();
    expect(useWorkspaceState.getState().focusedSessionId).toBe(ID);
  });

  it("an exit in the middle of a turn is a failure", () => {
    emit({ type: "system", subtype: "status", status: "requesting" });
    bridge.emit("chat-exit", { id: ID, token: currentToken(ID), code: 1, stderr: "segfault" });
    expect(ID in useAttention.getState().failed).toBe(true);
    expect(useToasts.getState().toasts.at(-1)).toMatchObject({ kind: "error", body: expect.stringContaining("Claude exited (code 1): segfault") });
  });

  it("takes a chat's notices away once the user looks at it, and leaves other chats' standing", () => {
    emit({ type: "system", subtype: "status", status: "requesting" });
    emit({ type: "result", subtype: "success", is_error: false });
    emit({ type: "control_request", request_id: "r2", request: { subtype: "can_use_tool", tool_name: "Bash", input: { command: "make" } } });
    toast.push({ kind: "info", title: "Someone else's", duration: 0 });
    expect(useToasts.getState().toasts).toHaveLength(3);
    // Back in the window, still elsewhere: they stand.
    window.dispatchEvent(new Event("focus"));
    expect(useToasts.getState().toasts).toHaveLength(3);
    useWorkspaceState.setState({ focusedSessionId: ID });
    expect(useToasts.getState().toasts.map((t) => t.title)).toEqual(["Someone else's"]);
  });

  it("says nothing while the user looks at the chat", () => {
    useWorkspaceState.setState({ focusedSessionId: ID });
    emit({ type: "system", subtype: "status", status: "requesting" });
    emit({ type: "result", subtype: "success", is_error: false });
    bridge.emit("chat-exit", { id: ID, token: currentToken(ID), code: null, signal: "SIGKILL", stderr: "" });
    expect(useToasts.getState().toasts).toEqual([]);
    expect(ID in useAttention.getState().finished).toBe(false);
    expect(ID in useAttention.getState().failed).toBe(false);
  });
});
