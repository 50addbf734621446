// The grid a terminal's session is told of: the gate a session starts behind, and every resize
// after. The grid is the session's to know only once it is one the user sees: fitted by the cell of
// the terminal's own font (a fit while the font loads measures a fallback's cell, a grid shown for
// a frame or two), and not the saved grid a replay draws at. The session never hears of the others:
// a shell told of them redraws its line at a width that is gone a moment later.
import { commands } from "../ipc/commands";
import { useTerminalPresence } from "../state/terminalStores";
import { rememberGrid, type Grid } from "./scrollbackGrid";

// The longest a terminal on screen waits for its font, and for a grid fitted in it, before its
// session starts all the same.
export const GRID_WAIT_MS = 3_000;

/** A grid fitted on screen, with the page's size (CSS pixels) then. */
export interface ShownGrid extends Grid {
  viewWidth: number;
  viewHeight: number;
}

export class SessionGrid {
  private fittedGrid: Grid | null = null;
  private shownGrid: ShownGrid | null = null;
  // The grid the session was last given.
  private last: Grid = { cols: 0, rows: 0 };
  private readonly waiters: (() => void)[] = [];
  private readonly timers: ReturnType<typeof setTimeout>[] = [];

  constructor(
    private readonly id: string,
    private readonly term: Grid,
    /** The terminal's own font has loaded (or will not come). */
    private readonly fontReady: () => boolean,
    private readonly onScreen: () => boolean,
  ) {}

  /** The last grid fitted on screen: the grid a start at that page size shows. */
  get shown(): ShownGrid | null {
    return this.shownGrid;
  }

  /** The terminal's box holds `grid` (the terminal takes it now, or once a replay is drawn), by
   *  the cell its screen measured (`measured`) or by a cell remembered for its font. Answers
   *  whether this is a new grid the user sees. */
  fitted(grid: Grid, measured: boolean): boolean {
    this.fittedGrid = { cols: grid.cols, rows: grid.rows };
    if (!measured || !this.fontReady() || !this.onScreen()) return false;
    this.shownGrid = { ...this.fittedGrid, viewWidth: window.innerWidth, viewHeight: window.innerHeight };
    return true;
  }

  /** The view has a grid the session may start at. */
  isSettled(): boolean {
    return this.fontReady() && (!!this.shownGrid || !this.onScreen());
  }

  /** Lets the starts waiting for a settled grid go on, when it is. */
  settle(): void {
    if (this.isSettled()) for (const resolve of this.waiters.splice(0)) resolve();
  }

  /** Resolves once the view has a grid the session may start at, or after GRID_WAIT_MS. */
  settled(): Promise<void> {
    return new Promise<void>((resolve) => {
      if (this.isSettled()) return resolve();
      this.waiters.push(resolve);
      this.timers.push(setTimeout(resolve, GRID_WAIT_MS));
    });
  }

  /** The grid a session starts at: the one fitted, else the one the terminal has. */
  startGrid(): Grid {
    return this.fittedGrid ?? { cols: this.term.cols, rows: this.term.rows };
  }

  /** The session was made at `grid`: a grid fitted meanwhile follows. */
  sessionMade(grid: Grid): void {
    rememberGrid(this.id, grid);
    this.last = { ...grid };
    this.send();
  }

  /** Tells the session of the terminal's grid, when it is a fitted one it was not told yet. */
  send(): void {
    const fitted = this.fittedGrid;
    if (!this.fontReady() || !fitted || !useTerminalPresence.getState().pty[this.id]) return;
    const { cols, rows } = this.term;
    if (cols !== fitted.cols || rows !== fitted.rows) return;
    if (cols === this.last.cols && rows === this.last.rows) return;
    this.last = { cols, rows };
    rememberGrid(this.id, { cols, rows });
    commands.ptyResize(this.id, cols, rows).catch(() => undefined);
  }

  dispose(): void {
    for (const t of this.timers) clearTimeout(t);
  }
}
