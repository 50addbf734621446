import { expect, it } from "vitest";
import { BEAT, beatPosition } from "./beat";

const mark = (currentTime: number | null, animationName = BEAT) => ({ animationName, currentTime }) as unknown as Animation;

it("puts a new mark on the beat of the oldest mark, ignoring itself, other animations and marks without a time", () => {
  const fresh = mark(0);
  const cases: [Animation[], number | null][] = [
    [[fresh], null],
    [[fresh, mark(null)], null],
    [[fresh, mark(900, "toast-in")], null],
    [[fresh, mark(4_200)], 4_200],
    [[mark(10), fresh, mark(7_300), mark(4_200)], 7_300],
  ];
  for (const [animations, position] of cases) expect(beatPosition(animations, fresh)).toBe(position);
});
