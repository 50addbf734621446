import { afterEach, expect, it, vi } from "vitest";
import { startTypeAhead, takeTypeAhead } from "./typeAhead";

const press = (key: string, init: KeyboardEventInit = {}, target: EventTarget = document.body) => {
  const e = new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true, ...init });
  target.dispatchEvent(e);
  return e.defaultPrevented;
};

afterEach(() => {
  takeTypeAhead();
  vi.useRealTimers();
});

it("keeps the text of keys typed at the page for the terminal that takes the keyboard, once", () => {
  startTypeAhead(() => true);
  const kept = ["t", "o", "u", "c", "h", " ", "f", "é"].map((k) => press(k));
  expect(kept.every(Boolean)).toBe(true);
  // Chords and keys without a text are the page's.
  expect(press("x", { ctrlKey: true })).toBe(false);
  expect(press("ArrowUp")).toBe(false);
  press("Backspace");
  press("Enter");
  expect(takeTypeAhead()).toBe("touch fé\x7f\r");
  expect(takeTypeAhead()).toBe("");
  expect(press("z")).toBe(false);
});

it("keeps nothing for a page that doesn't open on a terminal, and stops when the keyboard goes elsewhere or time is up", () => {
  let onTerminal = false;
  startTypeAhead(() => onTerminal);
  press("a");
  onTerminal = true;
  press("b");
  const field = document.body.appendChild(document.createElement("input"));
  press("c", {}, field);
  press("d");
  expect(takeTypeAhead()).toBe("");
  field.remove();

  vi.useFakeTimers();
  startTypeAhead(() => true);
  press("e");
  vi.advanceTimersByTime(6_000);
  press("f");
  expect(takeTypeAhead()).toBe("");
});
