import { act, renderHook } from "@testing-library/react";
import { beforeEach, describe, expect, it } from "vitest";
import { INITIAL_CHAT, type ChatModel } from "./model";
import { useChat, useChatStore } from "./store";

const withPhase = (phase: ChatModel["phase"]): ChatModel => ({ ...INITIAL_CHAT, phase });

beforeEach(() => useChatStore.setState({ chats: { c: withPhase("ready") }, meta: {} }));

describe("a chat's record for its view", () => {
  it("is held while the view is out of sight and caught up the moment it shows", () => {
    let renders = 0;
    const { result, rerender } = renderHook(({ live }) => (renders++, useChat("c", live)), { initialProps: { live: true } });
    rerender({ live: false });
    const before = renders;
    act(() => useChatStore.setState({ chats: { c: withPhase("working") } }));
    act(() => useChatStore.setState({ chats: { c: withPhase("ready") } }));
    act(() => useChatStore.setState({ chats: { c: withPhase("working") } }));
    expect(renders).toBe(before);
    expect(result.current.phase).toBe("ready");
    rerender({ live: true });
    expect(result.current.phase).toBe("working");
  });

  it("follows every change while shown", () => {
    const { result } = renderHook(() => useChat("c"));
    act(() => useChatStore.setState({ chats: { c: withPhase("working") } }));
    expect(result.current.phase).toBe("working");
  });
});
