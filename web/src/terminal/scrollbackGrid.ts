// The grid each terminal's saved scrollback was last drawn at. Programs draw with cursor moves that
// assume the width they ran at (a shell redrawing a recalled command line, a progress bar): the same
// bytes replayed at another width land in the wrong places. A replay takes the saved grid first and
// the view refits afterwards, the emulator rewrapping what it holds as it does for any resize.
import { isRecord, readJson, writeJson } from "../lib/storage";

const KEY = "caldrow.scrollbackGrid.v1";

export interface Grid {
  cols: number;
  rows: number;
}

function readAll(): Record<string, Grid> {
  const v = readJson(KEY);
  const out: Record<string, Grid> = {};
  if (!isRecord(v)) return out;
  for (const [id, g] of Object.entries(v)) {
    if (isRecord(g) && Number.isInteger(g.cols) && Number.isInteger(g.rows) && (g.cols as number) > 0 && (g.rows as number) > 0) {
      out[id] = { cols: g.cols as number, rows: g.rows as number };
    }
  }
  return out;
}

export function savedGrid(id: string): Grid | null {
  return readAll()[id] ?? null;
}

export function rememberGrid(id: string, grid: Grid): void {
  const all = readAll();
  if (all[id]?.cols === grid.cols && all[id]?.rows === grid.rows) return;
  writeJson(KEY, { ...all, [id]: { cols: grid.cols, rows: grid.rows } });
}

/** Puts the terminal on the grid its saved scrollback was drawn at, before the replay writes it. */
export function takeSavedGrid(term: { cols: number; rows: number; resize(cols: number, rows: number): void }, id: string): void {
  const grid = savedGrid(id);
  if (grid && (grid.cols !== term.cols || grid.rows !== term.rows)) term.resize(grid.cols, grid.rows);
}

/** Keeps the grids of these sessions only (the scrollback files of the others are pruned too). */
export function keepGrids(alive: readonly string[]): void {
  const all = readAll();
  const kept = Object.fromEntries(Object.entries(all).filter(([id]) => alive.includes(id)));
  if (Object.keys(kept).length !== Object.keys(all).length) writeJson(KEY, kept);
}
