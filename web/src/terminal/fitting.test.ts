import { describe, expect, it, vi } from "vitest";
import { Terminal } from "@xterm/xterm";
import { keepingBottom } from "./fitting";

async function withLines(count: number): Promise<Terminal> {
  const term = new Terminal({ cols: 80, rows: 24, scrollback: 1000, allowProposedApi: true });
  await new Promise<void>((done) => term.write(Array.from({ length: count }, (_, i) => `line ${i}`).join("\r\n"), done));
  return term;
}

const shows = (term: Terminal) => ({ top: term.buffer.active.viewportY, last: term.buffer.active.baseY });

describe("a resize of a terminal", () => {
  it("leaves a terminal at its bottom at its bottom, also after its viewport's late scroll", async () => {
    const frames: FrameRequestCallback[] = [];
    vi.spyOn(window, "requestAnimationFrame").mockImplementation((f) => frames.push(f));
    const term = await withLines(200);
    // The viewport catching up with the shorter box scrolls the buffer up a few lines, as the
    // screen's scroll area does when its height changes under its scroll position.
    term.onResize(() => queueMicrotask(() => term.scrollLines(-3)));
    keepingBottom(term, () => term.resize(80, 10));
    await Promise.resolve();
    expect(shows(term).top).toBeLessThan(shows(term).last);
    frames.splice(0).forEach((f) => f(0));
    expect(shows(term).top).toBe(shows(term).last);
    vi.restoreAllMocks();
  });

  it("leaves a terminal the user scrolled up where the user left it", async () => {
    const frames: FrameRequestCallback[] = [];
    vi.spyOn(window, "requestAnimationFrame").mockImplementation((f) => frames.push(f));
    const term = await withLines(200);
    term.scrollLines(-50);
    const top = shows(term).top;
    keepingBottom(term, () => term.resize(80, 30));
    // Nothing waits to pull it down a frame later.
    expect(frames).toHaveLength(0);
    expect(shows(term).top).toBeLessThan(shows(term).last);
    expect(Math.abs(shows(term).top - top)).toBeLessThanOrEqual(6);
    vi.restoreAllMocks();
  });
});
