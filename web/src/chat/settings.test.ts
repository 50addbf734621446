import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useConfirm } from "../common/confirm";
import type { FakeBridge } from "../test/fakeBridge";
import { installFakeChatBackEnd } from "../test/fakeChatBackEnd";
import { useWorkspaceState } from "../state/workspaceState";
import { compactAndWait, installChatChannel, readUsageThroughChat, sendMessage, setChatViewOnScreen } from "./channel";
import { fileSuggestions, mentionText, signIn, signInInWorkspace, undoToMessage, useSignIn } from "./operations";
import { setChatEffort, setChatMode, setChatModel } from "./settings";
import { chatOf, useChatStore } from "./store";
import { currentToken, resetTransportForTests, startChat } from "./transport";

/** Generous: a loaded machine runs these slowly. */
const WAIT = { timeout: 5000 };

const ID = "ses-s";
let bridge: FakeBridge;
/** Answers of the fake agent per control subtype: a response object, or an error text. */
let answers: Record<string, Record<string, unknown> | string | ((req: Record<string, unknown>) => Record<string, unknown>)>;
const asked: Record<string, unknown>[] = [];

const sessionField = (k: string) => useWorkspaceState.getState().sessions.find((s) => s.id === ID)?.[k];

beforeEach(async () => {
  resetTransportForTests();
  installChatChannel();
  asked.length = 0;
  answers = { initialize: { models: [{ value: "opus", displayName: "Opus", supportsEffort: true, supportedEffortLevels: ["low", "high"] }] } };
  useWorkspaceState.setState({
    workspaces: [{ id: "ws", name: "Lab", agent: "claude", color: "blue", created_at: 0, cwd: "/w" }],
    sessions: [{ id: ID, workspaceId: "ws", createdAt: 0, cwd: "/w", chatMode: "default" }],
  });
  bridge = installFakeChatBackEnd({
    account_list: () => [],
    "plugin:opener|open_url": () => null,
    chat_send: (a) => {
      const line = JSON.parse(String(a.line));
      if (line.type !== "control_request") return null;
      asked.push(line.request);
      const answer = answers[line.request.subtype];
      if (answer === undefined) return null;
      const id = String(a.id);
      const token = currentToken(id);
      const response =
        typeof answer === "string"
          ? { subtype: "error", request_id: line.request_id, error: answer }
          : { subtype: "success", request_id: line.request_id, response: typeof answer === "function" ? answer(line.request) : answer };
      queueMicrotask(() => bridge.emit("chat-event", { id, token, line: JSON.stringify({ type: "control_response", response }) }));
      return null;
    },
  });
  await startChat(ID);
  await vi.waitFor(() => expect(chatOf(ID).phase).toBe("ready"), WAIT);
});

afterEach(() => vi.useRealTimers());

const notices = () => chatOf(ID).items.filter((i) => i.kind === "notice").map((i) => ("text" in i ? i.text : ""));

describe("settings", () => {
  it("a refused mode is put back, saved and shown, with a notice", async () => {
    answers.set_permission_mode = "not allowed";
    await setChatMode(ID, "plan");
    expect(sessionField("chatMode")).toBe("default");
    expect(chatOf(ID).permissionMode).toBeNull();
    expect(notices()).toEqual(["Couldn't switch to Plan mode: not allowed"]);
  });

  it("bypass asks first; refused while running, it offers a restart", async () => {
    answers.set_permission_mode = "can't while running";
    const p = setChatMode(ID, "bypassPermissions");
    await vi.waitFor(() => expect(useConfirm.getState().current?.title).toBe("Turn on Bypass?"), WAIT);
    useConfirm.getState().answer(useConfirm.getState().current!.id, "confirm");
    await vi.waitFor(() => expect(useConfirm.getState().current?.title).toBe("Restart Claude in Bypass?"), WAIT);
    useConfirm.getState().answer(useConfirm.getState().current!.id, "cancel");
    await p;
    expect(notices()).toEqual(["Bypass wasn't turned on. (can't while running)"]);
  });

  it("an effort the agent overrides is told", async () => {
    answers.apply_flag_settings = {};
    answers.get_settings = { applied: { effort: "low" } };
    await setChatEffort(ID, "high");
    expect(chatOf(ID).effort).toBe("low");
    expect(notices()).toEqual(["Claude is using Low effort — CLAUDE_CODE_EFFORT_LEVEL or a managed setting overrides High."]);
  });

  it("a model without the saved effort clears it", async () => {
    useWorkspaceState.getState().patchSession(ID, { chatEffort: "max" });
    answers.set_model = {};
    answers.apply_flag_settings = {};
    await setChatModel(ID, "opus");
    expect(sessionField("chatEffort")).toBeNull();
    expect(asked.some((r) => r.subtype === "apply_flag_settings" && JSON.stringify(r.settings) === '{"effortLevel":null}')).toBe(true);
    expect(notices()).toEqual(["Opus doesn't offer Max effort — using its default."]);
  });
});

describe("operations", () => {
  it("asks again twice, 400 ms apart, while suggestions come back empty", async () => {
    let calls = 0;
    answers.file_suggestions = () => (++calls < 3 ? { suggestions: [] } : { suggestions: [{ path: "src/a b.ts" }, { nope: 1 }] });
    expect(await fileSuggestions(ID, "a")).toEqual(["src/a b.ts"]);
    expect(calls).toBe(3);
  });

  it.each([
    ["src/a.ts", "@src/a.ts "],
    ["my dir/", '@"my dir/'],
    ["my file.ts", '@"my file.ts" '],
    ["lib/", "@lib/"],
  ])("inserts %j as %j", (path, text) => expect(mentionText(path)).toBe(text));

  it.each([
    [{ canRewind: false }, "Can't undo from this message: Claude Code has no checkpoint for it"],
    [{ canRewind: true, filesChanged: [] }, "Nothing to undo — no file changed since this message."],
    ["boom", "Couldn't check what would change: boom"],
  ])("undo checks first (%j)", async (answer, text) => {
    answers.rewind_files = answer;
    await undoToMessage(ID, "u1");
    expect(notices()).toEqual([text]);
  });

  it("signs in through the browser and says as whom", async () => {
    answers.claude_authenticate = { automaticUrl: "https://auth.test/a", manualUrl: "https://auth.test/m" };
    answers.claude_oauth_wait_for_completion = { account: { email: "dana@example.com" } };
    applyAuthRequired();
    await signIn(ID);
    expect(bridge.callsOf("plugin:opener|open_url")).toEqual([{ url: "https://auth.test/a" }]);
    expect(useSignIn.getState().cards[ID]).toEqual({ step: "done", email: "dana@example.com" });
    expect(chatOf(ID).authRequired).toBe(false);
    expect(notices()).toEqual(["Logged in to Claude as dana@example.com."]);
  });
});

describe("signing in from outside a chat", () => {
  it("uses the workspace's focused Claude chat", async () => {
    answers.claude_authenticate = { automaticUrl: null, manualUrl: "https://auth.test/m" };
    answers.claude_oauth_wait_for_completion = { account: { email: "dana@example.com" } };
    useWorkspaceState.setState((s) => ({ sessions: s.sessions.map((x) => ({ ...x, agentView: "chat" as const })), focusedSessionId: ID }));
    answers.claude_oauth_wait_for_completion = () => (expect(chatOf(ID).authRequired).toBe(true), { account: { email: "dana@example.com" } });
    expect(signInInWorkspace("ws")).toBe(ID);
    await vi.waitFor(() => expect(useSignIn.getState().cards[ID]).toEqual({ step: "done", email: "dana@example.com" }), WAIT);
    expect(chatOf(ID).authRequired).toBe(false);
  });

  it("opens a chat and focuses it when the focused session is no Claude chat", async () => {
    answers.claude_authenticate = { automaticUrl: null, manualUrl: "https://auth.test/m" };
    answers.claude_oauth_wait_for_completion = { account: { email: "dana@example.com" } };
    useWorkspaceState.setState({ focusedSessionId: ID, focusedWorkspaceId: "ws" });
    const fresh = signInInWorkspace("ws");
    expect(fresh).not.toBe(ID);
    const st = useWorkspaceState.getState();
    expect(st.sessions.find((x) => x.id === fresh)).toMatchObject({ workspaceId: "ws", agentView: "chat" });
    expect(st.focusedSessionId).toBe(fresh);
    await vi.waitFor(() => expect(bridge.callsOf("chat_start").some((a) => a.id === fresh)).toBe(true), WAIT);
    await vi.waitFor(() => expect(useSignIn.getState().cards[fresh]).toEqual({ step: "done", email: "dana@example.com" }), WAIT);
  });
});

function applyAuthRequired() {
  useChatStore.setState((s) => ({ chats: { ...s.chats, [ID]: { ...s.chats[ID], authRequired: true } } }));
}

describe("compaction and usage through a chat", () => {
  it("compactAndWait sends /compact and answers the end of that turn", async () => {
    const pending = compactAndWait(ID, true);
    await vi.waitFor(() => expect(chatOf(ID).items.some((i) => i.kind === "user" && i.text === "/compact")).toBe(true), WAIT);
    expect(chatOf(ID).idleSummary).toBe(true);
    const token = currentToken(ID);
    bridge.emit("chat-event", { id: ID, token, line: JSON.stringify({ type: "result", subtype: "success", is_error: false }) });
    await expect(pending).resolves.toEqual({ id: ID, ok: true, stopped: false });
  });

  it("a chat out of sight is told to the back end as its views come and go", async () => {
    const told = () => bridge.callsOf("chat_on_screen").map((c) => c.shown);
    // Started with no view on screen.
    expect(told()).toEqual([false]);
    setChatViewOnScreen(ID, true);
    setChatViewOnScreen(ID, true);
    setChatViewOnScreen(ID, false);
    expect(told()).toEqual([false, true]);
    setChatViewOnScreen(ID, false);
    expect(told()).toEqual([false, true, false]);
  });

  it("a turn's context figure and effort are read after it while the chat is on screen, else once as it comes into sight", async () => {
    answers.get_context_usage = { percentage: 42, totalTokens: 84_000, maxTokens: 200_000 };
    answers.get_settings = { applied: { effort: "high" } };
    const figureReads = () => asked.filter((r) => r.subtype === "get_context_usage" || r.subtype === "get_settings").map((r) => r.subtype);
    const endTurn = async () => {
      await sendMessage(ID, "go");
      bridge.emit("chat-event", { id: ID, token: currentToken(ID), line: JSON.stringify({ type: "result", subtype: "success", is_error: false }) });
      await vi.waitFor(() => expect(chatOf(ID).phase).toBe("ready"), WAIT);
    };
    asked.length = 0;
    await endTurn();
    await endTurn();
    expect(figureReads()).toEqual([]);
    expect(chatOf(ID).contextPct).toBeNull();

    setChatViewOnScreen(ID, true);
    await vi.waitFor(() => expect(chatOf(ID).contextPct).toBe(42), WAIT);
    expect(figureReads()).toEqual(["get_context_usage", "get_settings"]);
    expect(chatOf(ID).effort).toBe("high");

    await endTurn();
    await vi.waitFor(() => expect(figureReads()).toHaveLength(4), WAIT);
    // A second view of the chat leaving sight doesn't hide the one still showing it.
    setChatViewOnScreen(ID, true);
    setChatViewOnScreen(ID, false);
    await endTurn();
    await vi.waitFor(() => expect(figureReads()).toHaveLength(6), WAIT);
    setChatViewOnScreen(ID, false);
    await endTurn();
    await new Promise((r) => setTimeout(r, 20));
    expect(figureReads()).toHaveLength(6);
  });

  it("reads usage through the workspace's running chat, and says when there is none", async () => {
    answers.get_usage = { subscription_type: "max" };
    await expect(readUsageThroughChat("ws")).resolves.toEqual({ kind: "answer", answer: { subscription_type: "max" } });
    await expect(readUsageThroughChat("elsewhere")).resolves.toEqual({ kind: "no-chat" });
  });
});
