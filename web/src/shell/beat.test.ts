import { expect, it, vi } from "vitest";
import { BEAT, keepMarksOnBeat, putOnBeat, type BeatAnimation } from "./beat";

const animation = (animationName: string, currentTime: number | null = 0): BeatAnimation => ({ animationName, currentTime });

it("puts only the beat's animations at the clock's time, and nothing without a clock", () => {
  const cases: [number | null | undefined, number[], number][] = [
    [7_300, [7_300, 900, 7_300], 2],
    [null, [10, 900, 20], 0],
    [undefined, [10, 900, 20], 0],
  ];
  for (const [now, times, placed] of cases) {
    const animations = [animation(BEAT, 10), animation("toast-in", 900), animation(BEAT, 20)];
    expect(putOnBeat(animations, now)).toBe(placed);
    expect(animations.map((a) => a.currentTime)).toEqual(times);
  }
});

it("puts each new mark on the clock's beat without asking the document for every animation it has", () => {
  const listeners: ((e: Event) => void)[] = [];
  const timeline = { currentTime: 0 };
  const everyAnimation = vi.fn(() => []);
  const doc = {
    timeline,
    getAnimations: everyAnimation,
    addEventListener: (_: string, f: (e: Event) => void) => listeners.push(f),
    removeEventListener: (_: string, f: (e: Event) => void) => listeners.splice(listeners.indexOf(f), 1),
  } as unknown as Document;
  const stop = keepMarksOnBeat(doc);
  const marks = Array.from({ length: 20 }, (_, k) => {
    const el = document.createElement("span");
    const own = [animation(BEAT), animation("fade")];
    el.getAnimations = () => own as unknown as Animation[];
    timeline.currentTime = 1_000 + k * 250;
    for (const f of listeners) f({ type: "animationstart", animationName: BEAT, target: el } as unknown as Event);
    return own;
  });
  expect(everyAnimation).not.toHaveBeenCalled();
  expect(marks.map(([beat]) => beat.currentTime)).toEqual(marks.map((_, k) => 1_000 + k * 250));
  expect(marks.every(([, other]) => other.currentTime === 0)).toBe(true);
  stop();
  expect(listeners).toHaveLength(0);
});
