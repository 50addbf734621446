// A terminal's renderer: WebGL on a context from the page's pool, its canvases given back when it
// goes, and the DOM when it cannot be had (the slot in rendererSlot.ts decides when it comes and goes).
import type { Terminal } from "@xterm/xterm";
import { WebglAddon } from "@xterm/addon-webgl";
import { releaseCanvas } from "./canvasRelease";
import { giveBackCanvas, withPooledCanvas } from "./glCanvasPool";
import { RendererSlot, type AttachedRenderer } from "./rendererSlot";
import { withFewAtlasPages } from "./atlasPages";
import { drawWithDom, releaseToBlank } from "./blankRenderer";

/** The terminal's renderer slot; each show repaints it whole with a fresh glyph cache. */
export function webglSlot(term: Terminal, alive: () => boolean): RendererSlot {
  return new RendererSlot(
    (lost) => attachWebgl(term, lost),
    () => {
      term.clearTextureAtlas();
      requestAnimationFrame(() => alive() && term.refresh(0, term.rows - 1));
    },
  );
}

/** Puts a WebGL renderer on the terminal, on a context another renderer left when there is one.
 *  Its canvases are given back at once when it is released (see releaseCanvas, giveBackCanvas); a
 *  terminal out of sight then draws nothing, one on screen falls back to the DOM. */
function attachWebgl(term: Terminal, lost: () => void): AttachedRenderer {
  const screen = term.element?.querySelector(".xterm-screen");
  const before = new Set(screen ? screen.querySelectorAll("canvas") : []);
  // The drawing buffer is kept between frames (preserveDrawingBuffer). Without it, under software GL
  // the window showed a canvas's frame only once the canvas drew the next one: a terminal at rest
  // stayed a frame behind (a restored terminal without its prompt, vim after a resize without its
  // status line, a lone echo unseen until the cursor blinked), and drawing each frame twice to
  // make up for it cost a visible terminal that prints a line a second 3 % of a core more.
  const addon = new WebglAddon(true);
  addon.onContextLoss(lost);
  let gl: HTMLCanvasElement | null;
  try {
    gl = withPooledCanvas(document, () => withFewAtlasPages(() => term.loadAddon(addon))).canvas;
  } catch (error) {
    // A terminal shown again after drawing nothing while hidden.
    drawWithDom(term);
    throw error;
  }
  // The addon's other canvases (its link layer draws in 2D and has no GL context to give back).
  const made = [...(screen?.querySelectorAll("canvas") ?? [])].filter((c) => !before.has(c) && c !== gl);
  return {
    dispose: (onScreen) => {
      if (onScreen) addon.dispose();
      else releaseToBlank(term, () => addon.dispose());
      for (const c of made) releaseCanvas(c);
      if (gl) giveBackCanvas(gl);
    },
  };
}
