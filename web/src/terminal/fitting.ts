// Fitting a terminal's grid to its box: by the cell its screen measures, or, before it has one to
// measure with (never shown, or drawing nothing), by the cell last measured for its font. The box
// is fitted again, once a frame, whenever it or the window changes size.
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
  if (size) term.resize(size.cols, size.rows);
  else if (measured) fit.fit();
  else return null;
  if (measured) rememberCellOf(term);
  return { measured };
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
