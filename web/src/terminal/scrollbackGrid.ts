// The grids a terminal's saved scrollback was drawn at. Programs draw with cursor moves that assume
// the width they ran at (a shell erasing or redrawing a wrapped command line, a progress bar): the
// same bytes replayed at another width land in the wrong places. The back end notes in the saved
// bytes each grid the view took, where it took it; a replay takes each in turn, the emulator
// rewrapping what it holds as it did on screen, and the view refits afterwards. Bytes saved before
// there were marks are replayed at the grid this page remembers for the session.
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

// ESC "_caldrow-grid;<cols>;<rows>" ESC "\\": an application command, which the emulator ignores.
// A program's own bytes of that shape come with "!" after the stem "ESC _caldrow-grid" (also when a
// "!" followed it), which the replay takes out: the program's bytes are drawn as it wrote them.
const MARK_STEM = new TextEncoder().encode("\x1b_caldrow-grid");
const SEMICOLON = 0x3b;
const ESCAPE = 0x21;
const MAX_COLS = 2000;
const MAX_ROWS = 1000;

function stemAt(bytes: Uint8Array, at: number): boolean {
  for (let i = 0; i < MARK_STEM.length; i++) if (bytes[at + i] !== MARK_STEM[i]) return false;
  return true;
}

/** The grid of the mark at `at` in `bytes` and the mark's end, or null when none starts there. */
function markAt(bytes: Uint8Array, at: number): { grid: Grid; end: number } | null {
  if (!stemAt(bytes, at) || bytes[at + MARK_STEM.length] !== SEMICOLON) return null;
  let i = at + MARK_STEM.length + 1;
  const number = (): number | null => {
    let value = 0;
    const from = i;
    while (i < bytes.length && i - from < 5 && bytes[i] >= 0x30 && bytes[i] <= 0x39) value = value * 10 + bytes[i++] - 0x30;
    return i > from && value > 0 ? value : null;
  };
  const cols = number();
  if (cols === null || bytes[i++] !== 0x3b) return null;
  const rows = number();
  if (rows === null || bytes[i] !== 0x1b || bytes[i + 1] !== 0x5c) return null;
  if (cols > MAX_COLS || rows > MAX_ROWS) return null;
  return { grid: { cols, rows }, end: i + 2 };
}

export interface GridPiece {
  /** The grid the bytes were drawn at; null for bytes before the first mark. */
  grid: Grid | null;
  bytes: Uint8Array;
}

/** Saved scrollback cut at its grid marks, each piece with the grid its bytes were drawn at. */
export function gridPieces(bytes: Uint8Array): GridPiece[] {
  const pieces: GridPiece[] = [];
  let grid: Grid | null = null;
  let from = 0;
  for (let at = bytes.indexOf(0x1b); at >= 0; at = bytes.indexOf(0x1b, at + 1)) {
    if (stemAt(bytes, at) && bytes[at + MARK_STEM.length] === ESCAPE) {
      // The program's bytes go on at the same grid, without the escape.
      at += MARK_STEM.length;
      pieces.push({ grid, bytes: bytes.subarray(from, at) });
      from = at + 1;
      continue;
    }
    const mark = markAt(bytes, at);
    if (!mark) continue;
    if (at > from) pieces.push({ grid, bytes: bytes.subarray(from, at) });
    grid = mark.grid;
    from = mark.end;
    at = mark.end - 1;
  }
  // The last piece even when empty: its grid is the one the bytes end at.
  pieces.push({ grid, bytes: bytes.subarray(from) });
  return pieces;
}

interface ReplayTerminal {
  cols: number;
  rows: number;
  resize(cols: number, rows: number): void;
  write(data: Uint8Array, callback: () => void): void;
}

/** Writes saved scrollback into the terminal at the grids it was drawn at, in turn; resolves once
 *  the emulator has taken the last piece, or at once when `alive` says the view is gone. */
export function replayAtGrids(term: ReplayTerminal, id: string, saved: Uint8Array, alive: () => boolean = () => true): Promise<void> {
  const pieces = gridPieces(saved);
  if (!pieces[0].grid) takeSavedGrid(term, id);
  return new Promise<void>((resolve, reject) => {
    const next = (i: number) => {
      if (!alive() || i === pieces.length) return resolve();
      const { grid, bytes } = pieces[i];
      try {
        if (grid && (grid.cols !== term.cols || grid.rows !== term.rows)) term.resize(grid.cols, grid.rows);
        term.write(bytes, () => next(i + 1));
      } catch (error) {
        reject(error);
      }
    };
    next(0);
  });
}
