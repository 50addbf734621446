// The character cell the opened terminals measured, by font. A terminal builds its screen only when
// it first shows (see TerminalView): until then it has no cell of its own to fit its grid by, and
// takes the one measured for its font, so what its shell prints meanwhile is laid out at the size
// it will show at.
import type { ITerminalOptions, Terminal } from "@xterm/xterm";
import { coreOf } from "./xtermCore";

export interface Cell {
  width: number;
  height: number;
}

type FontOptions = Pick<ITerminalOptions, "fontFamily" | "fontSize" | "lineHeight">;

// What the emulator's fit leaves beside the grid for the scroll bar when there is a scrollback.
const SCROLL_BAR_WIDTH = 14;
const MIN_COLS = 2;
const MIN_ROWS = 1;

const cells = new Map<string, Cell>();

const fontKey = (o: FontOptions) => [o.fontFamily, o.fontSize, o.lineHeight].join("|");

export function rememberCell(options: FontOptions, cell: Cell): void {
  if (cell.width > 0 && cell.height > 0) cells.set(fontKey(options), { ...cell });
}

/** Records the cell an opened terminal draws at, once it has measured one. */
export function rememberCellOf(term: Terminal): void {
  const cell = coreOf(term)?._renderService?.dimensions?.css?.cell;
  if (cell) rememberCell(term.options, cell);
}

/** The grid a terminal with these options would fit in a box of this size, proposed as the
 *  emulator's own fit does; undefined while no terminal of its font has measured a cell. */
export function proposeGrid(options: FontOptions & Pick<ITerminalOptions, "scrollback" | "overviewRuler">, width: number, height: number): { cols: number; rows: number } | undefined {
  const cell = cells.get(fontKey(options));
  if (!cell) return undefined;
  const bar = options.scrollback === 0 ? 0 : options.overviewRuler?.width || SCROLL_BAR_WIDTH;
  return {
    cols: Math.max(MIN_COLS, Math.floor(Math.max(0, width - bar) / cell.width)),
    rows: Math.max(MIN_ROWS, Math.floor(height / cell.height)),
  };
}

export function forgetCellsForTests(): void {
  cells.clear();
}
