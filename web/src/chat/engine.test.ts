import { afterEach, beforeEach, expect, it, vi } from "vitest";
import type { FakeBridge } from "../test/fakeBridge";
import { installFakeChatBackEnd } from "../test/fakeChatBackEnd";
import { emitPageEvent, onPageEvent } from "../lib/events";
import { useWorkspaceState } from "../state/workspaceState";
import { startChatEngine } from "./engine";
import { INITIAL_CHAT } from "./model";
import { useChatStore } from "./store";
import { resetTransportForTests } from "./transport";

const ID = "ses-lib";
let bridge: FakeBridge;
let stop: () => void;

const userLines = () => bridge.callsOf("chat_send").map((c) => JSON.parse(String(c.line))).filter((l) => l.type === "user");

beforeEach(() => {
  resetTransportForTests();
  bridge = installFakeChatBackEnd();
  useWorkspaceState.setState({
    workspaces: [{ id: "ws", name: "Lab", agent: "claude", color: "blue", created_at: 0, cwd: "/w" }],
    sessions: [{ id: ID, workspaceId: "ws", createdAt: 0, cwd: "/w", agentView: "chat" }],
  });
  useChatStore.setState({ chats: { [ID]: { ...INITIAL_CHAT, phase: "ready" } } });
  stop = startChatEngine();
});
afterEach(() => stop());

it("sends text handed to a chat to send, with no chat view on screen to take it", async () => {
  const putIn: unknown[] = [];
  const off = onPageEvent("chat-insert", (d) => d.send !== true && putIn.push(d));
  emitPageEvent("chat-insert", { sessionId: ID, text: "Review the staged changes.", send: true });
  await vi.waitFor(() => expect(userLines().map((l) => JSON.stringify(l.message))).toEqual([expect.stringContaining("Review the staged changes.")]), { timeout: 5000 });
  expect(putIn).toEqual([]);
  off();
});

it("leaves text that is only to be put in to the chat's input", async () => {
  emitPageEvent("chat-insert", { sessionId: ID, text: "draft" });
  await new Promise((r) => setTimeout(r, 50));
  expect(bridge.callsOf("chat_send")).toEqual([]);
  expect(bridge.callsOf("chat_start")).toEqual([]);
});
