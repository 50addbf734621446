import { expect, it, vi } from "vitest";
import { BEAT, beatDelay, keepMarksOnBeat, type MarkStyle } from "./beat";

const style = (animationName: string, animationDuration = "4s", animationDelay = "0s"): MarkStyle => ({
  animationName,
  animationDuration,
  animationDelay,
});

it("delays the beat's animation to the clock's place in it, keeping the others' delays", () => {
  const cases: [MarkStyle, CSSNumberish | null | undefined, string | null][] = [
    [style(BEAT), 9_500, "-1500ms"],
    [style(BEAT, "4000ms"), 8_000, "0ms"],
    [style(BEAT, "0.5s", "-3s"), 1_730, "-230ms"],
    [style(`toast-in, ${BEAT}`, "200ms, 4s", "0.1s"), 9_500, "0.1s, -1500ms"],
    [style(`fade, ${BEAT}, glide`, "1s", "1s, 2s"), 2_250, "1s, -250ms, 1s"],
    [style("toast-in"), 9_500, null],
    [style("none", "0s"), 9_500, null],
    [style(BEAT, "0s"), 9_500, null],
    [style(BEAT), null, null],
    [style(BEAT), undefined, null],
  ];
  for (const [mark, now, delay] of cases) expect(beatDelay(mark, now), JSON.stringify([mark, now])).toBe(delay);
});

it("puts each new mark on the clock's beat through its style, never holding an animation of the page's", () => {
  const listeners: ((e: Event) => void)[] = [];
  const timeline = { currentTime: 0 };
  const everyAnimation = vi.fn(() => []);
  const doc = {
    timeline,
    defaultView: { getComputedStyle: (el: HTMLElement) => style(el.dataset.animations ?? "none") },
    getAnimations: everyAnimation,
    addEventListener: (_: string, f: (e: Event) => void) => listeners.push(f),
    removeEventListener: (_: string, f: (e: Event) => void) => listeners.splice(listeners.indexOf(f), 1),
  } as unknown as Document;
  const stop = keepMarksOnBeat(doc);
  const ownAnimations = vi.fn(() => []);
  const start = (animationName: string, animations: string) => {
    const el = document.createElement("span");
    el.dataset.animations = animations;
    el.getAnimations = ownAnimations;
    for (const f of listeners) f({ type: "animationstart", animationName, target: el } as unknown as Event);
    return el;
  };
  const marks = Array.from({ length: 20 }, (_, k) => {
    timeline.currentTime = 1_000 + k * 250;
    return start(BEAT, BEAT);
  });
  expect(marks.map((el) => el.style.animationDelay)).toEqual(marks.map((_, k) => `${-((1_000 + k * 250) % 4_000)}ms`));
  expect(start("toast-in", "toast-in").style.animationDelay).toBe("");
  expect(everyAnimation).not.toHaveBeenCalled();
  expect(ownAnimations).not.toHaveBeenCalled();
  stop();
  expect(listeners).toHaveLength(0);
});
