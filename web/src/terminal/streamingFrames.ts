// Under software GL the engine spends 25-50 ms composing the window after every frame a terminal
// draws, and the page's loop waits meanwhile. A terminal that streams output asks for a frame at
// the display's rate, so while a program poured output into the terminal on screen the page's
// timers and answers waited on the engine most of the time. While output pours in, a frame every
// FRAME_GAP_MS shows it as well to the eye; a frame after a little output (an echoed key, a
// prompt) is asked for at once as before.
import type { Terminal } from "@xterm/xterm";
import { coreOf, type RenderDebouncer } from "./xtermCore";

/** Output since the last frame past which the terminal counts as streaming. */
export const STREAM_BYTES = 16 * 1024;
/** The least time between two frames of a streaming terminal. */
export const FRAME_GAP_MS = 100;

type Refresh = RenderDebouncer["refresh"];

export interface Clock {
  now(): number;
  after(ms: number, run: () => void): () => void;
}

const realClock: Clock = {
  now: () => performance.now(),
  after: (ms, run) => {
    const timer = setTimeout(run, ms);
    return () => clearTimeout(timer);
  },
};

/** Passes the emulator's frame requests on, holding those of a streaming terminal until a frame
 *  gap has passed since the last one; rows asked for meanwhile are drawn with the held frame. */
export class FrameGate {
  private streamed = 0;
  private lastFrame = -Infinity;
  private held: { start: number; end: number; count: number } | null = null;
  private cancel: (() => void) | null = null;

  constructor(
    private readonly refresh: Refresh,
    private readonly clock: Clock = realClock,
  ) {}

  /** Counts output handed to the emulator. */
  output(bytes: number): void {
    this.streamed += bytes;
  }

  request(start: number | undefined, end: number | undefined, count: number): void {
    const first = start ?? 0;
    const last = end ?? count - 1;
    if (this.held) {
      this.held = { start: Math.min(this.held.start, first), end: Math.max(this.held.end, last), count };
      return;
    }
    const wait = this.streamed >= STREAM_BYTES ? this.lastFrame + FRAME_GAP_MS - this.clock.now() : 0;
    if (wait <= 0) return this.pass(first, last, count);
    this.held = { start: first, end: last, count };
    this.cancel = this.clock.after(wait, () => {
      const held = this.held!;
      this.held = null;
      this.cancel = null;
      this.pass(held.start, held.end, held.count);
    });
  }

  /** Whether a frame is held back. */
  get holding(): boolean {
    return this.held !== null;
  }

  dispose(): void {
    this.cancel?.();
    this.cancel = null;
    this.held = null;
  }

  private pass(start: number, end: number, count: number): void {
    this.lastFrame = this.clock.now();
    this.streamed = 0;
    this.refresh(start, end, count);
  }
}

/** Puts a frame gate in front of an opened terminal's frame requests, counting what is written to
 *  it from anywhere; null when this xterm.js has no such path. */
export function gateFrames(term: Terminal, clock: Clock = realClock): FrameGate | null {
  const debouncer = coreOf(term)?._renderService?._renderDebouncer;
  if (!debouncer || typeof debouncer.refresh !== "function") return null;
  const gate = new FrameGate(debouncer.refresh.bind(debouncer), clock);
  debouncer.refresh = (start, end, count) => gate.request(start, end, count);
  const write = term.write.bind(term);
  term.write = (data, callback) => {
    gate.output(data.length);
    write(data, callback);
  };
  return gate;
}

/** Whether some of what an opened terminal was given is not on its screen yet: output still to
 *  parse, or a frame asked for and not drawn (held by its gate, waiting for the display, or put off
 *  until the terminal shows). */
export function frameOwed(term: Terminal, gate: FrameGate | null): boolean {
  const core = coreOf(term);
  const render = core?._renderService;
  return (
    (core?._writeBuffer?._pendingData ?? 0) > 0 ||
    !!gate?.holding ||
    render?._renderDebouncer?._animationFrame !== undefined ||
    (!!render?._isPaused && !!render._needsFullRefresh)
  );
}
