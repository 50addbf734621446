// Fitting a terminal's grid to its box: by the cell its screen measures, or, before it has one to
// measure with (never shown, or drawing nothing), by the cell last measured for its font. The box
// is fitted again, once a frame, whenever it or the window changes size, and a terminal at its
// bottom stays there.
import type { Terminal } from "@xterm/xterm";
import type { FitAddon } from "@xterm/addon-fit";
import { drawsNothing } from "./blankRenderer";
import { proposeGrid, rememberCellOf } from "./cellSize";
import { fittedGrid } from "./terminalLogic";

/** Resizes the terminal to the grid its box holds. Answers null when the box holds none (it is
 *  out of the layout), else whether the grid was measured by the screen. */
export function fitToBox(term: Terminal, fit: FitAddon, container: HTMLElement, screenBuilt: boolean): { measured: boolean } | null {
  if (container.clientWidth === 0 || container.clientHeight === 0) return null;
  // A terminal that draws nothing (hidden, its renderer handed back) measures no cell of a font
  // set since: it is fitted like one never opened.
  const measured = screenBuilt && !drawsNothing(term);
  const proposed = measured ? fit.proposeDimensions() : proposeGrid(term.options, container.clientWidth, container.clientHeight);
  const size = fittedGrid(proposed);
  if (!size && !measured) return null;
  keepingBottom(term, () => (size ? term.resize(size.cols, size.rows) : fit.fit()));
  if (measured) rememberCellOf(term);
  return { measured };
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
