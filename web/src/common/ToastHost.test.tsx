import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, render } from "@testing-library/react";
import { BAR_STEP_MS, ToastHost } from "./ToastHost";
import { useToasts } from "./toasts";

afterEach(() => {
  cleanup();
  act(() => useToasts.getState().clear());
});

// The bar's length as the toast shows it, and whether the engine animates it.
function bar(): { length: number; animated: boolean } | null {
  const el = document.querySelector<HTMLElement>(".toast-bar");
  const m = /^scaleX\(([\d.e-]+)\)$/.exec(el?.style.transform ?? "");
  return el && m ? { length: Number(m[1]), animated: !!el.style.animation } : null;
}

describe("a toast's countdown bar", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it.each([6000, 2000])("shrinks once a step over %i ms, through the page's timer, not the engine's animation", (duration) => {
    render(<ToastHost />);
    act(() => void useToasts.getState().push({ kind: "info", title: "Done", duration }));
    expect(bar()).toEqual({ length: 1, animated: false });
    const lengths = [bar()!.length];
    for (let t = 0; t < duration - BAR_STEP_MS; t += BAR_STEP_MS / 2) {
      act(() => void vi.advanceTimersByTime(BAR_STEP_MS / 2));
      if (bar()!.length !== lengths.at(-1)) lengths.push(bar()!.length);
    }
    // One change a step, each a step's share shorter.
    expect(lengths).toHaveLength(duration / BAR_STEP_MS);
    lengths.forEach((length, k) => expect(length).toBeCloseTo(1 - (k * BAR_STEP_MS) / duration, 5));
  });

  it("stands still while the toasts are held", () => {
    render(<ToastHost />);
    act(() => void useToasts.getState().push({ kind: "info", title: "Done", duration: 6000 }));
    act(() => void vi.advanceTimersByTime(1000));
    act(() => useToasts.getState().pause());
    const held = bar()!.length;
    expect(held).toBeCloseTo(5 / 6, 5);
    act(() => void vi.advanceTimersByTime(3000));
    expect(bar()!.length).toBe(held);
    act(() => useToasts.getState().resume());
    act(() => void vi.advanceTimersByTime(BAR_STEP_MS));
    expect(bar()!.length).toBeLessThan(held);
  });
});
