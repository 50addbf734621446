// The emulator's private parts that the terminals reach into, where xterm.js has no public way:
// its render service (the renderer in use, its measures, its pause and selection redraws, its frame
// requests), the output it has still to parse, and how it makes a renderer. Every field is optional:
// another xterm.js may lack it, and each reader checks what it needs before it touches anything.
import type { Terminal } from "@xterm/xterm";

export type SelectionCell = [number, number] | undefined;

export interface RenderDebouncer {
  refresh(start: number | undefined, end: number | undefined, count: number): void;
  /** The display frame asked for and not yet drawn. */
  _animationFrame?: number;
}

export interface RenderService {
  _renderDebouncer?: RenderDebouncer;
  dimensions?: { css?: { cell?: { width: number; height: number } } };
  setRenderer?(renderer: unknown): void;
  _renderer?: { value?: unknown };
  _isPaused?: boolean;
  _needsFullRefresh?: boolean;
  _needsSelectionRefresh?: boolean;
  _selectionState?: { start: SelectionCell; end: SelectionCell; columnSelectMode: boolean };
  handleSelectionChanged?(start: SelectionCell, end: SelectionCell, columnSelectMode: boolean): void;
}

export interface Core {
  _renderService?: RenderService;
  /** Output written and not yet parsed. */
  _writeBuffer?: { _pendingData?: number };
  _createRenderer?(): unknown;
}

export const coreOf = (term: Terminal): Core | undefined => (term as unknown as { _core?: Core })._core;
