import { afterEach, describe, expect, it, vi } from "vitest";
import { Terminal } from "@xterm/xterm";
import { FRAME_GAP_MS, FrameGate, STREAM_BYTES, frameOwed, gateFrames, type Clock } from "./streamingFrames";
import { coreOf } from "./xtermCore";

// A clock the test moves by hand, and the frame requests that got through the gate.
function harness() {
  let now = 1000;
  let timers: { at: number; run: () => void }[] = [];
  const clock: Clock = {
    now: () => now,
    after: (ms, run) => {
      const timer = { at: now + ms, run };
      timers.push(timer);
      return () => void (timers = timers.filter((t) => t !== timer));
    },
  };
  const passed: [number, number, number][] = [];
  const gate = new FrameGate((start, end, count) => passed.push([start!, end!, count]), clock);
  const advance = (ms: number) => {
    now += ms;
    const due = timers.filter((t) => t.at <= now);
    timers = timers.filter((t) => t.at > now);
    due.forEach((t) => t.run());
  };
  return { gate, passed, advance, pending: () => timers.length };
}

describe("FrameGate", () => {
  it("passes every frame of a terminal given a little output at a time (echoed keys) at once", () => {
    const h = harness();
    for (let i = 0; i < 5; i++) {
      h.gate.output(1);
      h.gate.request(3, 3, 24);
      h.advance(5);
    }
    expect(h.passed).toEqual(Array(5).fill([3, 3, 24]));
    expect(h.pending()).toBe(0);
  });

  it("holds a streaming terminal's frame until the gap since the last has passed, with every row asked for meanwhile", () => {
    const h = harness();
    h.gate.request(0, 23, 24);
    h.advance(10);
    h.gate.output(STREAM_BYTES);
    h.gate.request(20, 23, 24);
    h.gate.request(5, 9, 24);
    expect(h.passed).toEqual([[0, 23, 24]]);
    h.advance(FRAME_GAP_MS - 11);
    expect(h.passed).toHaveLength(1);
    h.advance(1);
    expect(h.passed).toEqual([
      [0, 23, 24],
      [5, 23, 24],
    ]);
  });

  it("passes a streaming terminal's frame at once when the gap has passed already, and counts its output afresh", () => {
    const h = harness();
    h.gate.request(0, 0, 24);
    h.gate.output(STREAM_BYTES * 4);
    h.advance(FRAME_GAP_MS);
    h.gate.request(undefined, undefined, 24);
    expect(h.passed).toEqual([
      [0, 0, 24],
      [0, 23, 24],
    ]);
    h.advance(1);
    h.gate.output(STREAM_BYTES - 1);
    h.gate.request(1, 1, 24);
    expect(h.passed).toHaveLength(3);
  });

  it("draws nothing held once disposed", () => {
    const h = harness();
    h.gate.request(0, 0, 24);
    h.gate.output(STREAM_BYTES);
    h.gate.request(1, 1, 24);
    h.gate.dispose();
    h.advance(FRAME_GAP_MS);
    expect(h.passed).toHaveLength(1);
  });
});

// A clock that stands still, for the cases that read whether a frame is held: on a loaded machine
// parsing a stream can take longer than the gap, and a real clock would let the frame through.
const stillClock: Clock = { now: () => 1000, after: () => () => undefined };

describe("gateFrames", () => {
  afterEach(() => {
    vi.unstubAllGlobals();
    document.body.replaceChildren();
  });

  it("puts itself in front of this xterm.js's frame requests (a renamed private part would leave every frame ungated)", () => {
    vi.stubGlobal("IntersectionObserver", class { observe() {} unobserve() {} disconnect() {} });
    vi.stubGlobal("matchMedia", () => ({ matches: false, addListener() {}, removeListener() {}, addEventListener() {}, removeEventListener() {} }));
    const term = new Terminal();
    term.open(document.body.appendChild(document.createElement("div")));
    const debouncer = coreOf(term)?._renderService?._renderDebouncer;
    const original = debouncer?.refresh;
    const gate = gateFrames(term);
    expect(gate).toBeInstanceOf(FrameGate);
    expect(debouncer?.refresh).not.toBe(original);
    gate!.dispose();
    term.dispose();
  });

  it("counts output written to the emulator by any path, so a frame asked for after a stream of it waits", () => {
    vi.stubGlobal("IntersectionObserver", class { observe() {} unobserve() {} disconnect() {} });
    vi.stubGlobal("matchMedia", () => ({ matches: false, addListener() {}, removeListener() {}, addEventListener() {}, removeEventListener() {} }));
    const term = new Terminal();
    term.open(document.body.appendChild(document.createElement("div")));
    const debouncer = coreOf(term)!._renderService!._renderDebouncer!;
    const drawn: [number | undefined, number | undefined, number][] = [];
    debouncer.refresh = (start, end, count) => void drawn.push([start, end, count]);
    const gate = gateFrames(term, stillClock)!;
    debouncer.refresh(0, 0, 24);
    term.write(new Uint8Array(STREAM_BYTES));
    debouncer.refresh(1, 1, 24);
    expect(drawn).toEqual([[0, 0, 24]]);
    gate.dispose();
    term.dispose();
  });

  it("owes a frame from the output it is given until the frame that draws it, held or not", async () => {
    vi.stubGlobal("IntersectionObserver", class { observe() {} unobserve() {} disconnect() {} });
    vi.stubGlobal("matchMedia", () => ({ matches: false, addListener() {}, removeListener() {}, addEventListener() {}, removeEventListener() {} }));
    let frame: FrameRequestCallback | null = null;
    vi.stubGlobal("requestAnimationFrame", (run: FrameRequestCallback) => ((frame = run), 1));
    const drawFrame = () => {
      const run = frame;
      frame = null;
      run?.(performance.now());
    };
    const parsed = (term: Terminal) => new Promise<void>((done) => term.write("", done));
    const term = new Terminal();
    term.open(document.body.appendChild(document.createElement("div")));
    const gate = gateFrames(term, stillClock)!;
    await parsed(term);
    drawFrame();
    expect(frameOwed(term, gate)).toBe(false);

    term.write("hello");
    expect(frameOwed(term, gate)).toBe(true);
    await parsed(term);
    expect(frame).not.toBeNull();
    expect(frameOwed(term, gate)).toBe(true);
    drawFrame();
    expect(frameOwed(term, gate)).toBe(false);

    // A stream right after that frame: its rows are held by the gate, and still owed once the
    // display frame the scrolled viewport asked for has passed.
    term.write("x".repeat(STREAM_BYTES));
    await parsed(term);
    drawFrame();
    expect(gate.holding).toBe(true);
    expect(frameOwed(term, gate)).toBe(true);
    gate.dispose();
    term.dispose();
  });
});
