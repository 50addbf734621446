import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../channel", () => ({ sendMessage: vi.fn(async () => true) }));
import { sendMessage } from "../channel";
import { useToasts } from "../../common/toasts";
import { useWorkspaceState } from "../../state/workspaceState";
import { resetLimitSchedules, scheduleOf } from "../../usage/limitSchedules";
import { clearLimits } from "../../usage/limitsStore";
import { INITIAL_CHAT, type ChatItem, type ChatModel } from "../model";
import { useChatStore } from "../store";
import { CONTINUE_PROMPT, continueChatAtReset, endsInLimitHit, stoppedByLimit } from "./goOn";

const user = (queued = false): ChatItem => ({ kind: "user", id: `u${Math.random()}`, text: "go", ...(queued ? { queued } : {}) }) as ChatItem;
const reply = (): ChatItem => ({ kind: "text", id: `t${Math.random()}`, text: "ok" }) as ChatItem;
const hitNotice = (replayed = false): ChatItem => ({ kind: "notice", id: `n${Math.random()}`, text: "limit", tone: "error", limit: { window: "five_hour", resetsAt: 1, ...(replayed ? { replayed } : {}) } });
const plainNotice = (): ChatItem => ({ kind: "notice", id: `p${Math.random()}`, text: "note", tone: "info" });

describe("endsInLimitHit", () => {
  it.each([
    ["a live hit after the user's message", [user(), reply(), hitNotice()], true],
    ["a live hit followed by another notice", [user(), hitNotice(), plainNotice()], true],
    ["a replayed hit", [user(), hitNotice(true)], false],
    ["a hit before the user's last message", [hitNotice(), user()], false],
    ["a hit before a queued message", [hitNotice(), user(true)], false],
    ["no hit at all", [user(), reply()], false],
    ["an empty chat", [], false],
  ])("%s → %s", (_n, items, expected) => expect(endsInLimitHit(items)).toBe(expected));
});

describe("continueChatAtReset", () => {
  const NOW = new Date(2026, 5, 1, 13, 0).getTime();
  const RESET = Math.floor(NOW / 1000) + 3600;
  const setChat = (patch: Partial<ChatModel>) => useChatStore.setState({ chats: { c: { ...INITIAL_CHAT, phase: "ready", items: [user(), hitNotice()], ...patch } } });

  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(NOW);
    clearLimits();
    vi.mocked(sendMessage).mockClear();
    useToasts.setState({ toasts: [] });
    useWorkspaceState.setState({ workspaces: [{ id: "w", name: "Home" }] as never, sessions: [{ id: "c", workspaceId: "w", createdAt: 1, agentView: "chat" }] as never });
    setChat({});
  });
  afterEach(() => {
    resetLimitSchedules();
    vi.useRealTimers();
  });

  it("needs a chat that exists and a known reset", () => {
    expect(continueChatAtReset("c", { window: "five_hour", resetsAt: null })).toBeNull();
    expect(continueChatAtReset("gone", { window: "five_hour", resetsAt: RESET })).toBeNull();
    expect(scheduleOf("chat:c")).toBeUndefined();
  });

  it("schedules 20 s after the reset, tells so, and sends the go-on message then", async () => {
    expect(stoppedByLimit("c")).toBe(true);
    const s = continueChatAtReset("c", { window: "five_hour", resetsAt: RESET })!;
    expect(s).toMatchObject({ key: "chat:c", label: "This chat · Home", at: RESET * 1000 + 20_000 });
    const told = useToasts.getState().toasts[0];
    expect(told.title).toMatch(/^The chat goes on at /);
    expect(told.body).toBe("This chat · Home — when the 5-hour limit resets, on this workspace's Claude account.");
    // The refresh at the due time finds no numbers (no live-usage answer): it goes on.
    await vi.advanceTimersByTimeAsync(3600_000 + 20_000);
    expect(sendMessage).toHaveBeenCalledWith("c", CONTINUE_PROMPT);
  });

  it("warns instead of sending when the chat is busy at the reset", async () => {
    continueChatAtReset("c", { window: "five_hour", resetsAt: RESET });
    setChat({ phase: "working" });
    await vi.advanceTimersByTimeAsync(3600_000 + 20_000);
    expect(sendMessage).not.toHaveBeenCalled();
    expect(useToasts.getState().toasts.at(-1)).toMatchObject({ kind: "warning", title: "The chat didn't go on" });
  });

  it("is dropped when the user writes again before the reset", async () => {
    continueChatAtReset("c", { window: "five_hour", resetsAt: RESET });
    setChat({ items: [user(), hitNotice(), user()] });
    await vi.advanceTimersByTimeAsync(15_000);
    expect(scheduleOf("chat:c")).toBeUndefined();
    await vi.advanceTimersByTimeAsync(3600_000 + 20_000);
    expect(sendMessage).not.toHaveBeenCalled();
  });
});
