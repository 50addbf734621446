// Fitting a terminal's grid to its box: by the cell its screen measures, or, before it has one to
// measure with (never shown, or drawing nothing), by the cell last measured for its font. The box
// is fitted again, once a frame, whenever it or the window changes size, and a terminal at its
// bottom stays there. Measuring the box and taking its grid are apart: a terminal that replays
// saved scrollback at the grids it was drawn at knows the grid it will show, and takes it only once
// the replay is drawn.
import type { Terminal } from "@xterm/xterm";
import type { FitAddon } from "@xterm/addon-fit";
import { drawsNothing } from "./blankRenderer";
import { proposeGrid, rememberCellOf } from "./cellSize";
import type { Grid } from "./scrollbackGrid";
import { fittedGrid } from "./terminalLogic";

/** The grid a terminal's box holds, and whether the cell it was fitted by is the one its screen
 *  measured. */
export interface BoxGrid extends Grid {
  measured: boolean;
}

/** The grid the terminal's box holds, measured without resizing the terminal; null when the box
 *  holds none (it is out of the layout, or nothing of its font has measured a cell yet). */
export function gridOfBox(term: Terminal, fit: FitAddon, container: HTMLElement, screenBuilt: boolean): BoxGrid | null {
  if (container.clientWidth === 0 || container.clientHeight === 0) return null;
  // A terminal that draws nothing (hidden, its renderer handed back) measures no cell of a font
  // set since: it is fitted like one never opened.
  const measured = screenBuilt && !drawsNothing(term);
  const proposed = measured ? fit.proposeDimensions() : proposeGrid(term.options, container.clientWidth, container.clientHeight);
  // A box too small for the row kept free takes what the screen measured, all of it.
  const size = fittedGrid(proposed) ?? (measured && proposed && Number.isFinite(proposed.cols) && Number.isFinite(proposed.rows) ? proposed : null);
  if (!size) return null;
  if (measured) rememberCellOf(term);
  return { cols: size.cols, rows: size.rows, measured };
}

/** Puts the terminal on the grid of its box; one at its bottom stays there. */
export function takeGrid(term: Terminal, grid: Grid): void {
  if (grid.cols !== term.cols || grid.rows !== term.rows) keepingBottom(term, () => term.resize(grid.cols, grid.rows));
}

/** Whether the terminal shows the last line of its buffer, where new output appears. */
function atBottom(term: Terminal): boolean {
  const buffer = term.buffer.active;
  return buffer.viewportY >= buffer.baseY;
}

/** Runs `resize`; a terminal that showed its last line before still shows it after, and again once
 *  its viewport has caught up with the new grid a frame later (the scroll the box's change of
 *  height gives it then would otherwise leave it scrolled up, and new output below the screen). */
export function keepingBottom(term: Terminal, resize: () => void): void {
  const bottom = atBottom(term);
  resize();
  if (!bottom) return;
  const keep = () => {
    if (!atBottom(term)) term.scrollToBottom();
  };
  keep();
  requestAnimationFrame(keep);
}

/** Calls `refit` in the next frame after the box or the window changed size; answers the remover. */
export function refitOnResize(container: HTMLElement, refit: () => void): () => void {
  let frame = 0;
  const soon = () => {
    cancelAnimationFrame(frame);
    frame = requestAnimationFrame(refit);
  };
  const ro = typeof ResizeObserver !== "undefined" ? new ResizeObserver(soon) : null;
  ro?.observe(container);
  window.addEventListener("resize", soon);
  return () => {
    ro?.disconnect();
    window.removeEventListener("resize", soon);
    cancelAnimationFrame(frame);
  };
}
