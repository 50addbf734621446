// A key typed into a terminal comes back as its echo a few milliseconds later. Drawn on the next
// display frame, as the emulator draws all output, it waited half a frame on average before it was
// even drawn. And under software GL with WebKit's DMA-BUF renderer off (src/platform/web_tuning.h)
// the window shows a WebGL canvas's frame only once the canvas draws again, so a lone echo stayed
// off the window until the cursor's next blink. So the echo of a key just typed is drawn the moment
// it is parsed, and its rows once more on the next display frame, which puts that frame on the
// window. Output that no key asked for (a program printing, a stream) keeps waiting for the
// display's frame, and so do the echoes of keys typed in a quick run after its first: every frame
// costs the engine tens of milliseconds of composing under software GL, two a key would fall
// behind the keys, and in such a run each key's frame puts the one before it on the window.
import type { Terminal } from "@xterm/xterm";
import { coreOf } from "./xtermCore";

/** How long after a key its terminal's output counts as that key's echo: longer than an echo takes
 *  over a slow remote shell, shorter than a user's pause between two keys. */
export const ECHO_WAIT_MS = 250;
/** An echo this soon after the one before is part of a quick run of keys. */
export const QUICK_RUN_MS = 150;

export interface Clock {
  now(): number;
}

export interface Rows {
  start: number;
  end: number;
}

/** The frame the emulator asked for and keeps until the display's next frame. */
export interface PendingFrame {
  /** The rows of the frame asked for and not yet drawn, or null when none is. */
  pending(): Rows | null;
  /** Draws the frame asked for now, in place of the display's next frame. */
  drawNow(): void;
}

type Watched = Pick<Terminal, "onData" | "onWriteParsed" | "refresh">;

/** Draws the output parsed within ECHO_WAIT_MS of a key typed into `term` at once, and its rows
 *  again on the display's next frame (`nextFrame`); answers the undoer. */
export function drawEchoAtOnce(
  term: Watched,
  frame: PendingFrame,
  clock: Clock = performance,
  nextFrame: (run: () => void) => () => void = animationFrame,
): () => void {
  let typedAt = -Infinity;
  let echoedAt = -Infinity;
  let again: Rows | null = null;
  let cancelAgain: (() => void) | null = null;
  const drawAgain = () => {
    cancelAgain = null;
    const rows = again!;
    again = null;
    term.refresh(rows.start, rows.end);
    if (frame.pending()) frame.drawNow();
  };
  const typed = term.onData(() => {
    typedAt = clock.now();
  });
  const parsed = term.onWriteParsed(() => {
    const now = clock.now();
    if (now - typedAt > ECHO_WAIT_MS) return;
    const quick = now - echoedAt < QUICK_RUN_MS;
    echoedAt = now;
    const rows = frame.pending();
    if (quick || !rows) return;
    frame.drawNow();
    again = again ? { start: Math.min(again.start, rows.start), end: Math.max(again.end, rows.end) } : rows;
    cancelAgain ??= nextFrame(drawAgain);
  });
  return () => {
    typed.dispose();
    parsed.dispose();
    cancelAgain?.();
  };
}

// Once the engine's frame that shows the echo has been drawn: a draw within that frame would be
// one with the echo's.
function animationFrame(run: () => void): () => void {
  let timer: ReturnType<typeof setTimeout> | null = null;
  const frame = requestAnimationFrame(() => {
    timer = setTimeout(run, 0);
  });
  return () => {
    cancelAnimationFrame(frame);
    if (timer) clearTimeout(timer);
  };
}

interface Debouncer {
  _animationFrame?: number;
  _rowStart?: number;
  _rowEnd?: number;
  _innerRefresh?: () => void;
}

/** The opened terminal's frame request, through its renderer's private debouncer; null when this
 *  xterm.js has no such path. */
export function pendingFrameOf(term: Terminal): PendingFrame | null {
  const debouncer = coreOf(term)?._renderService?._renderDebouncer as Debouncer | undefined;
  if (!debouncer || typeof debouncer._innerRefresh !== "function") return null;
  return {
    pending: () =>
      debouncer._animationFrame === undefined || debouncer._rowStart === undefined || debouncer._rowEnd === undefined
        ? null
        : { start: debouncer._rowStart, end: debouncer._rowEnd },
    drawNow: () => {
      cancelAnimationFrame(debouncer._animationFrame!);
      debouncer._innerRefresh!();
    },
  };
}
