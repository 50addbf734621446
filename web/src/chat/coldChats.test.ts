import { beforeEach, describe, expect, it, vi } from "vitest";
import { useSettings } from "../state/settings";
import type { FakeBridge } from "../test/fakeBridge";
import { installFakeChatBackEnd } from "../test/fakeChatBackEnd";
import { useWorkspaceState } from "../state/workspaceState";
import { installChatChannel } from "./channel";
import {
  answerColdQuestion,
  askApplies,
  coldCheck,
  coldDialogTitle,
  coldResumed,
  coldSend,
  coolingOffer,
  idleText,
  newChatHint,
  nextChange,
  setMark,
  setPreparedSummarySource,
  summaryPrefix,
  temperature,
  useColdChats,
} from "./coldChats";
import { INITIAL_CHAT, type ChatModel } from "./model";
import { useChatStore } from "./store";
import { resetTransportForTests } from "./transport";

/** Generous: a loaded machine runs these slowly. */
const WAIT = { timeout: 5000 };

const MIN = 60_000;
const T0 = 1_700_000_000_000;

describe("temperature", () => {
  it.each([
    ["5m", 3 * MIN, "warm"],
    ["5m", 4 * MIN, "cooling"],
    ["5m", 5 * MIN, "cold"],
    ["1h", 53 * MIN, "warm"],
    ["1h", 54 * MIN, "cooling"],
    [null, 4 * MIN, "cooling"],
  ] as const)("a %s cache after %d ms is %s", (ttl, after, temp) => {
    expect(temperature({ lastAt: T0, ttl, tokens: 1 }, T0 + after)?.temp).toBe(temp);
  });

  it("tells when it changes next and whether it is big", () => {
    const warm = temperature({ lastAt: T0, ttl: "5m", tokens: 100_000 }, T0)!;
    expect(nextChange(warm)).toBe(T0 + 4 * MIN);
    expect(warm.big).toBe(true);
    expect(temperature({ lastAt: T0, ttl: "5m", tokens: 99_999 }, T0)!.big).toBe(false);
    expect(temperature({ lastAt: null, ttl: null, tokens: null }, T0)).toBeNull();
  });

  it.each([
    [30_000, "1 min"],
    [90 * MIN, "1 h 30 min"],
    [120 * MIN, "2 h"],
    [(26 * 60 + 5) * MIN, "1 d 2 h"],
  ])("idle %d ms reads %s", (ms, text) => expect(idleText(ms)).toBe(text));

  it("words the question", () => {
    const q = { kind: "send" as const, chatId: "c", idleMs: 90 * MIN, tokens: 1_250_000, ttl: "1h" as const, summary: "S", folder: null };
    expect(coldDialogTitle(q)).toBe("This chat has been idle for 1 h 30 min and holds ~1.3M tokens.");
    expect(newChatHint(q)).toBe("Start fresh, as /clear does, with your message and Claude Code's summary of this one. This conversation stays in the history.");
    expect(summaryPrefix("S", "go")).toBe("Context from an earlier conversation in this folder — Claude Code's summary of it:\n\nS\n\n---\n\ngo");
  });
});

describe("asking before sending into a cold chat", () => {
  const ID = "ses-cold";
  let bridge: FakeBridge;
  const cold = (tokens: number, extra: Partial<ChatModel> = {}): ChatModel => ({
    ...INITIAL_CHAT,
    phase: "ready",
    cache: { lastAt: Date.now() - 10 * MIN, ttl: "5m", tokens },
    ...extra,
  });
  const setChat = (m: ChatModel) => useChatStore.setState({ chats: { [ID]: m } });
  const userLines = () => bridge.callsOf("chat_send").map((c) => JSON.parse(String(c.line))).filter((l) => l.type === "user");

  beforeEach(() => {
    resetTransportForTests();
    installChatChannel();
    useColdChats.setState({ question: null, asIs: {}, waved: {} });
    useSettings.getState().update({ coldChatAsk: true, coldChatOffer: true });
    useWorkspaceState.setState({
      workspaces: [{ id: "ws", name: "Lab", agent: "claude", color: "blue", created_at: 0, cwd: "/w" }],
      sessions: [{ id: ID, workspaceId: "ws", createdAt: 0, cwd: "/w" }],
    });
    bridge = installFakeChatBackEnd();
    setPreparedSummarySource(async () => null);
  });

  it("never asks about a small chat or a slash command, and asks about a big one once per idle period", async () => {
    setChat(cold(99_999));
    expect(askApplies(ID)).toBeNull();
    setChat(cold(100_000));
    expect(askApplies(ID)).not.toBeNull();
    expect(await coldSend(ID, "/compact", [])).toBe(true);
    expect(useColdChats.getState().question).toBeNull();
    setMark("asIs", ID);
    expect(askApplies(ID)).toBeNull();
    setChat(cold(100_000, { cache: { lastAt: Date.now() - 20 * MIN, ttl: "5m", tokens: 200_000 } }));
    expect(askApplies(ID)).not.toBeNull();
  });

  it("'Send as-is' sends and marks the idle period; a second send while asking is cancelled", async () => {
    setChat(cold(150_000));
    const first = coldSend(ID, "hello", []);
    await vi.waitFor(() => expect(useColdChats.getState().question).not.toBeNull(), WAIT);
    expect(useColdChats.getState().question).toMatchObject({ kind: "send", tokens: 150_000, folder: "/w" });
    expect(await coldSend(ID, "second", [])).toBe(false);
    answerColdQuestion("as-is");
    expect(await first).toBe(true);
    await vi.waitFor(() => expect(userLines().map((l) => l.message.content)).toEqual(["hello"]), WAIT);
    expect(askApplies(ID)).toBeNull();
  });

  it("'Don't ask again' turns the setting off; with it off the chat still counts as cold", async () => {
    setChat(cold(150_000));
    const p = coldSend(ID, "x", []);
    await vi.waitFor(() => expect(useColdChats.getState().question).not.toBeNull(), WAIT);
    answerColdQuestion("never");
    await p;
    expect(useSettings.getState().coldChatAsk).toBe(false);
    expect(askApplies(ID)).toBeNull();
    expect(coldCheck(cold(150_000), Date.now())).not.toBeNull();
  });

  it("a resumed cold chat is asked about once its agent is ready, and 'Resume as-is' marks the idle period", async () => {
    setChat(cold(150_000, { phase: "starting" }));
    const resumed = coldResumed(ID);
    await new Promise((r) => setTimeout(r, 20));
    expect(useColdChats.getState().question).toBeNull();
    useChatStore.setState((s) => ({ chats: { [ID]: { ...s.chats[ID], phase: "ready" } } }));
    await vi.waitFor(() => expect(useColdChats.getState().question).toMatchObject({ kind: "resume", tokens: 150_000 }), WAIT);
    answerColdQuestion("as-is");
    await resumed;
    expect(askApplies(ID)).toBeNull();
    expect(userLines()).toEqual([]);
  });

  it("cancel keeps the message unsent", async () => {
    setChat(cold(150_000));
    const p = coldSend(ID, "keep me", []);
    await vi.waitFor(() => expect(useColdChats.getState().question).not.toBeNull(), WAIT);
    answerColdQuestion("cancel");
    expect(await p).toBe(false);
    expect(userLines()).toEqual([]);
  });

  it("offers to summarize while cooling unless waved away", () => {
    setChat(cold(150_000, { cache: { lastAt: Date.now() - 4.5 * MIN, ttl: "5m", tokens: 150_000 } }));
    expect(coolingOffer(ID)).not.toBeNull();
    setMark("waved", ID);
    expect(coolingOffer(ID)).toBeNull();
  });
});
