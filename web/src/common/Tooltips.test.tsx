import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, render } from "@testing-library/react";
import { TIP_DELAY_MS, useTooltips } from "./Tooltips";

function Host() {
  useTooltips();
  return (
    <button data-tip="Close session" data-tip-kbd="Ctrl+Shift+W" data-testid="tipped">
      <span data-testid="inside">×</span>
    </button>
  );
}

const tip = () => document.querySelector<HTMLElement>(".quiet-tip");
const shown = () => (tip() && !tip()!.hidden ? tip()!.textContent : null);
const over = (el: Element, from: Element | null = null) =>
  act(() => void el.dispatchEvent(new PointerEvent("pointerover", { bubbles: true, relatedTarget: from })));
const wait = (ms: number) => act(() => void vi.advanceTimersByTime(ms));

let button: HTMLElement;
beforeEach(() => {
  vi.useFakeTimers();
  render(<Host />);
  button = document.querySelector('[data-testid="tipped"]')!;
});
afterEach(() => {
  document.querySelectorAll("[role=dialog]").forEach((d) => d.remove());
  vi.useRealTimers();
});

describe("tooltips", () => {
  it("show after the delay and go away on a key press, a press, and leaving the element", async () => {
    await over(button);
    expect(shown()).toBeNull();
    await wait(TIP_DELAY_MS);
    expect(shown()).toBe("Close sessionCtrl+Shift+W");
    await act(() => void window.dispatchEvent(new KeyboardEvent("keydown", { key: "a" })));
    expect(shown()).toBeNull();

    await wait(TIP_DELAY_MS * 2);
    await over(document.body);
    await over(button);
    await wait(TIP_DELAY_MS);
    await act(() => void button.dispatchEvent(new PointerEvent("pointerdown", { bubbles: true })));
    expect(shown()).toBeNull();
    // Still over the pressed element (a move onto its own child): no tip until the pointer leaves.
    await over(button.firstElementChild!, button);
    await wait(TIP_DELAY_MS);
    expect(shown()).toBeNull();

    await over(document.body);
    await over(button);
    await wait(TIP_DELAY_MS);
    expect(shown()).not.toBeNull();
    await act(() => void button.dispatchEvent(new PointerEvent("pointerout", { bubbles: true, relatedTarget: document.body })));
    expect(shown()).toBeNull();
  });

  it("never shows for an element under an open dialog, and goes away when one opens or the element goes", async () => {
    await over(button);
    await wait(TIP_DELAY_MS);
    expect(shown()).not.toBeNull();
    const dialog = document.createElement("div");
    dialog.setAttribute("role", "dialog");
    await act(async () => {
      document.body.appendChild(dialog);
      await Promise.resolve();
    });
    expect(shown()).toBeNull();
    await over(document.body);
    await wait(TIP_DELAY_MS * 2);
    await over(button);
    await wait(TIP_DELAY_MS);
    expect(shown()).toBeNull();

    dialog.remove();
    const passing = document.createElement("span");
    passing.dataset.tip = "Exit Claude";
    document.body.appendChild(passing);
    await over(document.body);
    await over(passing);
    await wait(TIP_DELAY_MS);
    expect(shown()).toBe("Exit Claude");
    await act(async () => {
      passing.remove();
      await Promise.resolve();
    });
    expect(shown()).toBeNull();
  });

  it.each([
    ["below its element", undefined, "126px"],
    ["above it when the element asks", "top", "94px"],
  ])("show %s", async (_what, side, top) => {
    button.getBoundingClientRect = () => ({ left: 40, top: 100, right: 60, bottom: 120, width: 20, height: 20, x: 40, y: 100, toJSON: () => null });
    if (side) button.dataset.tipSide = side;
    await over(button);
    await wait(TIP_DELAY_MS);
    expect(tip()!.style.top).toBe(top);
    await act(() => void window.dispatchEvent(new KeyboardEvent("keydown", { key: "a" })));
    await wait(TIP_DELAY_MS * 2);
  });
});
