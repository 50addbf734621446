import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { pixelRepainter, SHOW_LAST_FRAME_MS, showLastFrame } from "./lastFrameShown";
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
    // The page's repaints, each with the number of frames asked for when it came.
    repaints: [] as number[],
    repaint: () => term.repaints.push(asked.length),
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
    showLastFrame(term, term.repaint);
    term.output(3, 3);
    vi.advanceTimersByTime(20);
    term.output(10, 12);
    // Its frame comes 16 ms later; the wait runs from there.
    vi.advanceTimersByTime(16 + SHOW_LAST_FRAME_MS - 1);
    expect(term.asked).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(term.asked).toEqual([[3, 12]]);
    expect(term.repaints).toEqual([1]);
    // Its own frame asks for nothing more.
    vi.advanceTimersByTime(10 * SHOW_LAST_FRAME_MS);
    expect(term.asked).toEqual([[3, 12]]);
    expect(term.repaints).toEqual([1]);
  });

  it("draws rows gathered before the grid shrank only as far as the grid reaches, once", () => {
    const term = emulator();
    showLastFrame(term, term.repaint);
    term.output(0, ROWS - 1);
    vi.advanceTimersByTime(20);
    term.rows = 10;
    term.output(0, 9);
    vi.advanceTimersByTime(16 + 10 * SHOW_LAST_FRAME_MS);
    expect(term.asked).toEqual([[0, 9]]);
  });

  it.each([
    ["a frame of the whole screen without output (a resize, a scroll)", () => [0, ROWS - 1], [[0, ROWS - 1]]],
    ["the cursor's blink, a row drawn without output", () => [5, 5], []],
  ])("after %s it draws once more only when the screen changed", (_, rows, expected) => {
    const term = emulator();
    showLastFrame(term, term.repaint);
    const [start, end] = rows();
    term.draw(start, end);
    vi.advanceTimersByTime(16 + 10 * SHOW_LAST_FRAME_MS);
    expect(term.asked).toEqual(expected);
  });

  it("draws again when output lands in the frame it asked for", () => {
    const term = emulator();
    showLastFrame(term, term.repaint);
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
    showLastFrame(term, term.repaint);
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
    const undo = showLastFrame(term, term.repaint);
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

describe("pixelRepainter", () => {
  it("changes one pixel of its own in the host at each call, and puts it back if it went", () => {
    const host = document.createElement("div");
    const repaint = pixelRepainter(host);
    const colours: string[] = [];
    for (let i = 0; i < 3; i++) {
      repaint();
      colours.push((host.lastElementChild as HTMLElement).style.backgroundColor);
    }
    expect(host.children).toHaveLength(1);
    expect(new Set(colours).size).toBe(2);
    expect(colours[0]).not.toBe(colours[1]);
    host.replaceChildren();
    repaint();
    expect(host.children).toHaveLength(1);
  });
});
