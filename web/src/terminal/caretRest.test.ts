import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge, type FakeBridge } from "../test/fakeBridge";
import { BLINK_TIMEOUT_MS, installCaretRest } from "./caretRest";

describe("the terminal input's caret rests when left alone", () => {
  let bridge: FakeBridge;
  let off: () => void;
  let terminalInput: HTMLTextAreaElement;
  let field: HTMLInputElement;
  const blinks = () => bridge.callsOf("plugin:window|set_caret_blink").map((a) => a.blink);

  beforeEach(() => {
    vi.useFakeTimers();
    bridge = installFakeBridge({ "plugin:window|set_caret_blink": () => null });
    terminalInput = document.createElement("textarea");
    terminalInput.className = "xterm-helper-textarea";
    field = document.createElement("input");
    document.body.append(terminalInput, field);
    off = installCaretRest();
  });
  afterEach(() => {
    off();
    terminalInput.remove();
    field.remove();
    vi.useRealTimers();
  });

  it("rests after the time-out in a focused terminal, and each key or click counts from the start", async () => {
    terminalInput.focus();
    await vi.advanceTimersByTimeAsync(BLINK_TIMEOUT_MS - 100);
    terminalInput.dispatchEvent(new KeyboardEvent("keydown", { key: "a", bubbles: true }));
    await vi.advanceTimersByTimeAsync(BLINK_TIMEOUT_MS - 100);
    terminalInput.dispatchEvent(new PointerEvent("pointerdown", { bubbles: true }));
    await vi.advanceTimersByTimeAsync(BLINK_TIMEOUT_MS - 100);
    expect(blinks()).toEqual([]);
    await vi.advanceTimersByTimeAsync(100);
    expect(blinks()).toEqual([false]);
  });

  it.each([
    ["a key", () => terminalInput.dispatchEvent(new KeyboardEvent("keydown", { key: "a", bubbles: true }))],
    ["a click", () => terminalInput.dispatchEvent(new PointerEvent("pointerdown", { bubbles: true }))],
    ["focus leaving for a visible field", () => field.focus()],
  ])("wakes on %s", async (_, act) => {
    terminalInput.focus();
    await vi.advanceTimersByTimeAsync(BLINK_TIMEOUT_MS);
    act();
    expect(blinks()).toEqual([false, true]);
  });

  it("never rests a visible field's caret, which could stay dark", async () => {
    field.focus();
    await vi.advanceTimersByTimeAsync(BLINK_TIMEOUT_MS * 3);
    expect(blinks()).toEqual([]);
  });

  it("rests again after waking and gives the blink back when removed", async () => {
    terminalInput.focus();
    await vi.advanceTimersByTimeAsync(BLINK_TIMEOUT_MS);
    terminalInput.dispatchEvent(new KeyboardEvent("keydown", { key: "a", bubbles: true }));
    await vi.advanceTimersByTimeAsync(BLINK_TIMEOUT_MS);
    off();
    off = () => undefined;
    await vi.advanceTimersByTimeAsync(BLINK_TIMEOUT_MS);
    expect(blinks()).toEqual([false, true, false, true]);
  });
});
