import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { BEAT_MS, BEAT_WAKE, DIM_ATTRIBUTE, LIT_MS, beatPhase, keepMarksOnBeat } from "./beat";

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(0);
  window.dispatchEvent(new Event("focus"));
});
afterEach(() => {
  document.body.replaceChildren();
  vi.useRealTimers();
});

const dimmed = () => document.documentElement.hasAttribute(DIM_ATTRIBUTE);

// A mark as the style sheet makes one: it carries the wake animation, whose start the engine tells.
function mark(): HTMLElement {
  const el = document.createElement("span");
  el.style.animationName = BEAT_WAKE;
  document.body.append(el);
  const started = new Event("animationstart", { bubbles: true });
  Object.assign(started, { animationName: BEAT_WAKE });
  el.dispatchEvent(started);
  return el;
}

it("is lit for the first part of each beat and dimmed for the rest, on the clock's beat", () => {
  const cases: [number, boolean, number][] = [
    [0, false, LIT_MS],
    [1_000, false, LIT_MS - 1_000],
    [LIT_MS, true, BEAT_MS - LIT_MS],
    [BEAT_MS - 1, true, 1],
    [BEAT_MS, false, LIT_MS],
    [5 * BEAT_MS + LIT_MS + 100, true, BEAT_MS - LIT_MS - 100],
  ];
  for (const [now, dim, next] of cases) expect(beatPhase(now), String(now)).toEqual({ dim, next });
});

it("ticks only while a mark is on the page, twice a beat, and not while the window is away", () => {
  const stop = keepMarksOnBeat();
  expect(vi.getTimerCount()).toBe(0);
  const first = mark();
  const second = mark();
  expect(vi.getTimerCount()).toBe(1);
  expect(dimmed()).toBe(false);
  vi.advanceTimersByTime(LIT_MS);
  expect(dimmed()).toBe(true);
  vi.advanceTimersByTime(BEAT_MS - LIT_MS);
  expect(dimmed()).toBe(false);

  // Away, the marks stay as they are, with no timer; back, they are put on the clock's beat.
  window.dispatchEvent(new Event("blur"));
  vi.advanceTimersByTime(3 * BEAT_MS);
  expect(vi.getTimerCount()).toBe(0);
  expect(dimmed()).toBe(false);
  vi.setSystemTime(7 * BEAT_MS + LIT_MS + 1);
  window.dispatchEvent(new Event("focus"));
  expect(dimmed()).toBe(true);

  // A mark that stops being one, or leaves the page, is let go at the next change; with none
  // left the marks' state is cleared and the timer stops.
  first.style.animationName = "none";
  vi.advanceTimersByTime(BEAT_MS);
  expect(vi.getTimerCount()).toBe(1);
  second.remove();
  vi.advanceTimersByTime(BEAT_MS);
  expect(vi.getTimerCount()).toBe(0);
  expect(dimmed()).toBe(false);

  // Another animation's start wakes nothing.
  const other = new Event("animationstart", { bubbles: true });
  Object.assign(other, { animationName: "toast-in" });
  document.body.dispatchEvent(other);
  expect(vi.getTimerCount()).toBe(0);
  stop();
});

it("stops for good when stopped", () => {
  const stop = keepMarksOnBeat();
  mark();
  vi.advanceTimersByTime(LIT_MS);
  stop();
  expect(vi.getTimerCount()).toBe(0);
  expect(dimmed()).toBe(false);
  mark();
  expect(vi.getTimerCount()).toBe(0);
});
