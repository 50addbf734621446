import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, renderHook } from "@testing-library/react";
import { installFakeBridge } from "../../test/fakeBridge";
import { footerText, headerText, markRuns, usePastChatSearch, type PastChatResult } from "./PastChats";

const result = (n: number, truncated = false): PastChatResult => ({ hits: Array.from({ length: n }, (_, i) => ({ workspaceId: "w", sessionId: `s${i}`, cwd: null, title: null, firstPrompt: "p", modifiedAt: 0, matches: [], more: false })), searched: 7, truncated, cancelled: false });

describe("past-chat texts", () => {
  it("marks runs, clamped to the snippet and without overlaps", () => {
    expect(markRuns("hello world", [[6, 50], [0, 2], [1, 4]])).toEqual([
      { text: "he", mark: true },
      { text: "ll", mark: true },
      { text: "o ", mark: false },
      { text: "world", mark: true },
    ]);
  });
  it("words the header and the footer", () => {
    expect(headerText(result(1), "ab")).toBe("1 chat mentions “ab”");
    expect(headerText(result(1, true), "ab")).toBe("1+ chats mention “ab”");
    expect(footerText({ result: result(3, true), error: null, busy: false }, "ab")).toBe("Newest 3 shown");
    expect(footerText({ result: result(3), error: null, busy: false }, "ab")).toBe("7 chats searched");
    expect(footerText({ result: null, error: null, busy: true }, "ab")).toBe("Searching…");
    expect(footerText({ result: null, error: null, busy: false }, "a")).toBe("");
  });
});

describe("past-chat query hook", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("waits for two characters and a pause, drops cancelled answers and cancels when left", async () => {
    const fake = installFakeBridge({ chat_search: (a) => (a.query === "abc" ? { ...result(0), cancelled: true } : result(2)), chat_search_cancel: () => null });
    const { result: hook, rerender } = renderHook(({ text, active }) => usePastChatSearch(active, text, "w"), { initialProps: { text: "a", active: true } });
    await act(() => vi.advanceTimersByTimeAsync(500));
    expect(fake.callsOf("chat_search")).toEqual([]);
    rerender({ text: "ab ", active: true });
    expect(hook.current.busy).toBe(true);
    await act(() => vi.advanceTimersByTimeAsync(100));
    rerender({ text: "abc", active: true });
    await act(() => vi.advanceTimersByTimeAsync(170));
    expect(fake.callsOf("chat_search")).toEqual([{ query: "abc", workspaceId: "w" }]);
    expect(hook.current.result).toBeNull();
    rerender({ text: "abcd", active: true });
    await act(() => vi.advanceTimersByTimeAsync(170));
    expect(hook.current.result?.hits).toHaveLength(2);
    expect(hook.current.busy).toBe(false);
    rerender({ text: "abcd", active: false });
    expect(fake.callsOf("chat_search_cancel")).toHaveLength(1);
  });
});
