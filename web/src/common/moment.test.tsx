import { act, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useMoment } from "./moment";

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("a moment's value", () => {
  it("holds for its time, counted again from each new value, then clears", () => {
    const { result } = renderHook(() => useMoment<string>(1200));
    act(() => result.current[1]("folder"));
    act(() => void vi.advanceTimersByTime(1000));
    act(() => result.current[1]("file"));
    act(() => void vi.advanceTimersByTime(1000));
    expect(result.current[0]).toBe("file");
    act(() => void vi.advanceTimersByTime(200));
    expect(result.current[0]).toBeNull();
  });

  it("leaves no timer behind when its view goes", () => {
    const { result, unmount } = renderHook(() => useMoment<true>(1600));
    act(() => result.current[1](true));
    unmount();
    expect(vi.getTimerCount()).toBe(0);
  });
});
