import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, render } from "@testing-library/react";
import { BAR_STEP_MS, ToastHost, clearOfFooters } from "./ToastHost";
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
  beforeEach(() => {
    vi.useFakeTimers();
    // On a point of the page clock's grid, where the bar's steps fall.
    vi.setSystemTime(1_700_000_000_000);
  });
  afterEach(() => vi.useRealTimers());

  const lengths = () => [...document.querySelectorAll<HTMLElement>(".toast-bar")].map((el) => Number(/scaleX\(([\d.e-]+)\)/.exec(el.style.transform)?.[1]));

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

  it("steps every bar on screen in the same frame, on the page clock's grid, however the notices came", () => {
    render(<ToastHost />);
    act(() => void useToasts.getState().push({ kind: "info", title: "First", duration: 8000 }));
    act(() => void vi.advanceTimersByTime(BAR_STEP_MS + 90));
    act(() => void useToasts.getState().push({ kind: "info", title: "Second", duration: 8000 }));
    const changes: number[] = [];
    let last = lengths();
    for (let t = 0; t < 2000; t += 10) {
      act(() => void vi.advanceTimersByTime(10));
      const now = lengths();
      if (now.some((l, k) => l !== last[k])) {
        // Both bars move at once, each to its own time left.
        expect(now.every((l, k) => l < last[k])).toBe(true);
        changes.push(Date.now());
      }
      last = now;
    }
    expect(changes).toHaveLength(2000 / BAR_STEP_MS);
    expect(changes.every((at) => at % BAR_STEP_MS === 0)).toBe(true);
  });

  it("waits while the window is in the background and shows the time left the moment it is back", () => {
    render(<ToastHost />);
    act(() => void useToasts.getState().push({ kind: "info", title: "Done", duration: 8000 }));
    act(() => void vi.advanceTimersByTime(1000));
    const before = bar()!.length;
    expect(before).toBeCloseTo(7 / 8, 5);
    try {
      act(() => void window.dispatchEvent(new Event("blur")));
      act(() => void vi.advanceTimersByTime(3000));
      expect(bar()!.length).toBe(before);
    } finally {
      act(() => void window.dispatchEvent(new Event("focus")));
    }
    act(() => void vi.advanceTimersByTime(0));
    expect(bar()!.length).toBeCloseTo(4 / 8, 5);
  });
});

describe("the stack beside an open dialog", () => {
  // The stack's column at the right of an 860x513 window.
  const column = { left: 468, right: 860, top: 0, bottom: 513 };
  it.each([
    // Workspace settings fill the small window: their footer (Save changes) runs under the column.
    ["a footer in the column lifts the stack above it", [{ left: 150, right: 710, top: 460, bottom: 500 }], 53],
    ["a footer left of the column leaves it where it is", [{ left: 20, right: 400, top: 460, bottom: 500 }], 0],
    ["a footer out of sight leaves it where it is", [{ left: 150, right: 710, top: 600, bottom: 640 }], 0],
    ["of two, the higher footer counts", [{ left: 150, right: 710, top: 460, bottom: 500 }, { left: 500, right: 800, top: 400, bottom: 430 }], 113],
    ["no dialog, no lift", [], 0],
  ])("%s", (_what, footers, lift) => expect(clearOfFooters(footers, column, 513)).toBe(lift));
});
