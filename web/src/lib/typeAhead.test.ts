import { afterEach, expect, it, vi } from "vitest";
import { startTypeAhead, takeTypeAhead, takeTypeAheadText } from "./typeAhead";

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

it("keeps keys typed into a session's view before it takes them, so a chat's composer that focused itself hears none", () => {
  const view = document.body.appendChild(document.createElement("div"));
  view.dataset.testid = "session-view";
  const composer = view.appendChild(document.createElement("textarea"));
  let heard = 0;
  composer.addEventListener("keydown", () => heard++);
  startTypeAhead(() => true);
  for (const k of ["f", "i", "x"]) press(k);
  // The composer takes the focus as it mounts; the rest of the keys come to it.
  for (const k of [" ", "t", "h", "e", "m", "Backspace", " ", "b", "u", "i", "l", "d", "Enter"]) expect(press(k, {}, composer)).toBe(true);
  expect(heard).toBe(0);
  // As text for the field: Enter is a line break, Backspace takes back the letter before it.
  expect(takeTypeAheadText()).toBe("fix the build\n");
  expect(press("z", {}, composer)).toBe(false);
  // Pointing into a view is choosing where keys go: they are not held from then on.
  startTypeAhead(() => true);
  composer.dispatchEvent(new PointerEvent("pointerdown", { bubbles: true }));
  expect(press("y", {}, composer)).toBe(false);
  expect(heard).toBe(2);
  view.remove();
});
