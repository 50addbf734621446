import { afterEach, describe, expect, it } from "vitest";
import { act, cleanup, render } from "@testing-library/react";
import { BAR_STEP_MS, ToastHost } from "./ToastHost";
import { useToasts } from "./toasts";

afterEach(() => {
  cleanup();
  act(() => useToasts.getState().clear());
});

// The bar's animation as the toast shows it: its length and how many times it changes over it.
function barAnimation(): { ms: number; changes: number } | null {
  const bar = document.querySelector<HTMLElement>(".toast-bar");
  const m = /^toast-bar (\d+)ms steps\((\d+)\) forwards$/.exec(bar?.style.animation ?? "");
  return m ? { ms: Number(m[1]), changes: Number(m[2]) } : null;
}

describe("a toast's countdown bar", () => {
  it.each([6000, 2000, 100])("changes once a step over %i ms, not every frame", (duration) => {
    render(<ToastHost />);
    act(() => void useToasts.getState().push({ kind: "info", title: "Done", duration }));
    const bar = barAnimation();
    expect(bar).not.toBeNull();
    expect(bar!.ms).toBeGreaterThan(duration - 100);
    expect(bar!.changes).toBe(Math.max(1, Math.ceil(bar!.ms / BAR_STEP_MS)));
  });

  it("stands still while the toasts are held", () => {
    render(<ToastHost />);
    act(() => {
      useToasts.getState().push({ kind: "info", title: "Done", duration: 6000 });
      useToasts.getState().pause();
    });
    expect(document.querySelector<HTMLElement>(".toast-bar")?.style.animation).toBe("none");
  });
});
