import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { SHOW_LAST_FRAME_MS, showLastFrame } from "./lastFrameShown";
import { FRAME_GAP_MS } from "./streamingFrames";

const ROWS = 24;

// An emulator of 24 rows that draws what it is asked to on its next frame (16 ms later), all the
// rows asked for meanwhile in one, and tells of each frame; `shown` false stands for a terminal out
// of sight, which draws nothing.
function emulator() {
  const renders: ((e: { start: number; end: number }) => void)[] = [];
  let owed: { start: number; end: number } | null = null;
  const parses: (() => void)[] = [];
  const asked: [number, number][] = [];
  const sub = <T>(list: T[], l: T) => {
    list.push(l);
    return { dispose: () => list.splice(list.indexOf(l), 1) };
  };
  const term = {
    rows: ROWS,
    shown: true,
    asked,
    draw(start: number, end: number) {
      if (owed) return void (owed = { start: Math.min(owed.start, start), end: Math.max(owed.end, end) });
      owed = { start, end };
      setTimeout(() => {
        const rows = owed!;
        owed = null;
        renders.forEach((l) => l(rows));
      }, 16);
    },
    // Output parsed now, drawn on the next frame.
    output(start: number, end: number) {
      parses.forEach((l) => l());
      term.draw(start, end);
    },
    onRender: (l: (e: { start: number; end: number }) => void) => sub(renders, l),
    onWriteParsed: (l: () => void) => sub(parses, l),
    refresh(start: number, end: number) {
      asked.push([start, end]);
      if (term.shown) term.draw(start, end);
    },
  };
  return term;
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("showLastFrame", () => {
  it("draws the rows of a burst of output once more after its last frame, and only once", () => {
    const term = emulator();
    showLastFrame(term);
    term.output(3, 3);
    vi.advanceTimersByTime(20);
    term.output(10, 12);
    // Its frame comes 16 ms later; the wait runs from there.
    vi.advanceTimersByTime(16 + SHOW_LAST_FRAME_MS - 1);
    expect(term.asked).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(term.asked).toEqual([[3, 12]]);
    // Its own frame asks for nothing more.
    vi.advanceTimersByTime(10 * SHOW_LAST_FRAME_MS);
    expect(term.asked).toEqual([[3, 12]]);
  });

  it.each([
    ["a frame of the whole screen without output (a resize, a scroll)", () => [0, ROWS - 1], [[0, ROWS - 1]]],
    ["the cursor's blink, a row drawn without output", () => [5, 5], []],
  ])("after %s it draws once more only when the screen changed", (_, rows, expected) => {
    const term = emulator();
    showLastFrame(term);
    const [start, end] = rows();
    term.draw(start, end);
    vi.advanceTimersByTime(16 + 10 * SHOW_LAST_FRAME_MS);
    expect(term.asked).toEqual(expected);
  });

  it("draws again when output lands in the frame it asked for", () => {
    const term = emulator();
    showLastFrame(term);
    term.output(2, 2);
    vi.advanceTimersByTime(16 + SHOW_LAST_FRAME_MS);
    expect(term.asked).toEqual([[2, 2]]);
    // The prompt is parsed before the asked-for frame: that frame is the burst's last now.
    term.output(2, 2);
    vi.advanceTimersByTime(16 + SHOW_LAST_FRAME_MS);
    expect(term.asked).toEqual([[2, 2], [2, 2]]);
    vi.advanceTimersByTime(10 * SHOW_LAST_FRAME_MS);
    expect(term.asked).toHaveLength(2);
  });

  it("takes the frame a terminal draws when it shows again for a new one, not for the one it asked for", () => {
    const term = emulator();
    showLastFrame(term);
    term.output(0, ROWS - 1);
    vi.advanceTimersByTime(16);
    term.shown = false;
    vi.advanceTimersByTime(SHOW_LAST_FRAME_MS);
    expect(term.asked).toEqual([[0, ROWS - 1]]);
    vi.advanceTimersByTime(5000);
    term.shown = true;
    term.draw(0, ROWS - 1);
    vi.advanceTimersByTime(16 + SHOW_LAST_FRAME_MS);
    expect(term.asked).toEqual([[0, ROWS - 1], [0, ROWS - 1]]);
  });

  it("never doubles a streaming terminal's frames, and stops with its undoer", () => {
    const term = emulator();
    const undo = showLastFrame(term);
    for (let i = 0; i < 10; i++) {
      term.output(0, ROWS - 1);
      vi.advanceTimersByTime(FRAME_GAP_MS);
    }
    expect(term.asked).toEqual([]);
    vi.advanceTimersByTime(SHOW_LAST_FRAME_MS);
    expect(term.asked).toEqual([[0, ROWS - 1]]);
    term.output(5, 5);
    vi.advanceTimersByTime(16);
    undo();
    vi.advanceTimersByTime(10 * SHOW_LAST_FRAME_MS);
    expect(term.asked).toEqual([[0, ROWS - 1]]);
  });
});
