// A key typed into a terminal comes back as its echo a few milliseconds later. Drawn on the next
// display frame, as the emulator draws all output, it waited half a frame on average before it was
// even drawn. So the echo of a key just typed is drawn the moment it is parsed. Output that no key
// asked for (a program printing, a stream) keeps waiting for the display's frame, and so do the
// echoes of keys typed in a quick run after its first: every frame costs the engine tens of
// milliseconds of composing under software GL, and frames drawn faster than the display shows
// them would fall behind the keys.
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

type Watched = Pick<Terminal, "onData" | "onWriteParsed">;

/** Draws the output parsed within ECHO_WAIT_MS of a key typed into `term` at once; answers the
 *  undoer. */
export function drawEchoAtOnce(term: Watched, frame: PendingFrame, clock: Clock = performance): () => void {
  let typedAt = -Infinity;
  let echoedAt = -Infinity;
  const typed = term.onData(() => {
    typedAt = clock.now();
  });
  const parsed = term.onWriteParsed(() => {
    const now = clock.now();
    if (now - typedAt > ECHO_WAIT_MS) return;
    const quick = now - echoedAt < QUICK_RUN_MS;
    echoedAt = now;
    if (!quick && frame.pending()) frame.drawNow();
  });
  return () => {
    typed.dispose();
    parsed.dispose();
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
