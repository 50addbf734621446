// Under software GL (Mesa's llvmpipe, as under Xvfb and on machines without a GPU) the window shows
// a WebGL canvas's frame only once that canvas draws again: the last frame of a burst stays off the
// window. A terminal at rest then showed the frame before its last: a restored terminal its marker
// without the shell's prompt drawn below it, vim after a resize its screen without the status line,
// each until a key was pressed. So a while after the last frame of a burst of output (or of a
// frame that drew the whole screen: a resize, a scroll) the terminal draws that burst's rows once
// more, which puts the last frame on the window. A frame within the wait starts the wait again, so
// a burst costs one frame more however long it is, and a streaming terminal none until it stops.
//
// After the canvas changed size that is not enough: the window went on showing the canvas's last
// frame of the old size, cut to the new one, through any number of its frames, until the page
// itself repainted something (as it does all the time while a CSS animation runs). So the extra
// frame comes with a repaint of one pixel beside the canvas, which the engine draws in the same
// rendering update.
import type { Terminal } from "@xterm/xterm";

/** How long after its last frame a terminal draws once more: longer than a streaming terminal's
 *  gap between frames, so a stream's frames are never doubled. */
export const SHOW_LAST_FRAME_MS = 150;
/** How soon after the terminal asks for its extra frame that frame comes, when it comes at all: a
 *  terminal out of sight draws nothing until it shows, and that frame is a new one. */
const OWN_FRAME_MS = 250;

type Drawn = Pick<Terminal, "onRender" | "onWriteParsed" | "refresh" | "rows">;

export interface Clock {
  now(): number;
}

/** Repaints one pixel of `host` (an invisible change) each time it is called: the page's own
 *  repaint, which brings the canvases in it up to date on the window. */
export function pixelRepainter(host: HTMLElement): () => void {
  let pixel: HTMLElement | null = null;
  let odd = false;
  return () => {
    if (pixel?.parentNode !== host) {
      pixel = host.ownerDocument.createElement("div");
      pixel.className = "terminal-repaint-pixel";
      pixel.setAttribute("aria-hidden", "true");
      host.append(pixel);
    }
    odd = !odd;
    pixel.style.backgroundColor = odd ? "rgba(0, 0, 0, 0.01)" : "rgba(0, 0, 0, 0.02)";
  };
}

/** Draws the terminal's last rows once more after each burst of frames that showed something new,
 *  with the page's `repaint` beside it; answers the undoer. */
export function showLastFrame(term: Drawn, repaint: () => void, clock: Clock = performance): () => void {
  // Output parsed since the last extra frame was asked for: its frames show something new.
  let wrote = false;
  let rows: { start: number; end: number } | null = null;
  let asked: { start: number; end: number; at: number } | null = null;
  let timer: ReturnType<typeof setTimeout> | null = null;
  const parsed = term.onWriteParsed(() => {
    wrote = true;
  });
  const rendered = term.onRender(({ start, end }) => {
    const own = asked;
    asked = null;
    if (own && !wrote && own.start === start && own.end === end && clock.now() - own.at < OWN_FRAME_MS) return;
    // Part of the screen drawn without output (the cursor's blink) shows nothing the next blink won't.
    if (!wrote && !(start === 0 && end === term.rows - 1)) return;
    rows = rows ? { start: Math.min(rows.start, start), end: Math.max(rows.end, end) } : { start, end };
    if (timer) clearTimeout(timer);
    timer = setTimeout(() => {
      timer = null;
      // Rows gathered before the grid shrank are drawn as far as it reaches now.
      const last = term.rows - 1;
      const drawn = { start: Math.min(rows!.start, last), end: Math.min(rows!.end, last) };
      rows = null;
      wrote = false;
      asked = { ...drawn, at: clock.now() };
      term.refresh(drawn.start, drawn.end);
      repaint();
    }, SHOW_LAST_FRAME_MS);
  });
  return () => {
    parsed.dispose();
    rendered.dispose();
    if (timer) clearTimeout(timer);
  };
}
