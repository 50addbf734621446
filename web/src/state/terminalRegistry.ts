// Live emulators by session id, for features that read or search a terminal, and a budget of WebGL renderers.
import type { Terminal } from "@xterm/xterm";
import type { SearchAddon } from "@xterm/addon-search";
import { every } from "../lib/pageClock";

interface Entry {
  term: Terminal;
  search: SearchAddon;
  /** Builds the terminal's screen if it has not shown yet (its buffer is there from the start). */
  open: () => void;
  /** Whether some of its output is not drawn on its screen yet. */
  owesFrame: () => boolean;
}

const terminals = new Map<string, Entry>();

export function registerTerminal(id: string, entry: Entry): void {
  terminals.set(id, entry);
}

export function unregisterTerminal(id: string, term: Terminal): void {
  if (terminals.get(id)?.term === term) terminals.delete(id);
}

/** A session's emulator for a feature that types into it, selects or focuses it: with its screen
 *  built, which those go through. Readers of the buffer alone use the functions below. */
export function terminalOf(id: string): { term: Terminal; search: SearchAddon } | null {
  const entry = terminals.get(id);
  entry?.open();
  return entry ?? null;
}

export const SEARCH_LINES = 5_000;

/** Each given session whose last lines hold the query (case-insensitive), with its first matching line. */
export function searchTerminals(query: string, ids: string[]): { sessionId: string; snippet: string }[] {
  const q = query.trim().toLowerCase();
  if (!q) return [];
  const out: { sessionId: string; snippet: string }[] = [];
  for (const id of ids) {
    const t = terminals.get(id)?.term;
    if (!t) continue;
    const buf = t.buffer.active;
    for (let i = Math.max(0, buf.length - SEARCH_LINES); i < buf.length; i++) {
      const line = buf.getLine(i)?.translateToString(true) ?? "";
      if (line.toLowerCase().includes(q)) {
        out.push({ sessionId: id, snippet: line.trim().slice(0, 140) });
        break;
      }
    }
  }
  return out;
}

/** Finds the next match of the query in a session's terminal. */
export function revealInTerminal(id: string, query: string): void {
  terminalOf(id)?.search.findNext(query);
}

/** Repaints every terminal from scratch (after the display changed, or when glyphs look garbled). */
export function redrawAllTerminals(): void {
  for (const { term } of terminals.values()) {
    try {
      term.clearTextureAtlas();
      term.refresh(0, term.rows - 1);
    } catch {
      // A terminal being torn down.
    }
  }
}

/** The text of a terminal's buffer, one line per row (trailing blanks trimmed). */
export function terminalText(id: string): string | null {
  const t = terminals.get(id)?.term;
  if (!t) return null;
  const buf = t.buffer.active;
  const lines: string[] = [];
  for (let i = 0; i < buf.length; i++) lines.push(buf.getLine(i)?.translateToString(true) ?? "");
  while (lines.length && !lines[lines.length - 1]) lines.pop();
  return lines.join("\n");
}

/** The last non-empty lines of a terminal's buffer (at most n), read from the end. */
export function terminalTail(id: string, n: number): string[] {
  const t = terminals.get(id)?.term;
  if (!t) return [];
  const buf = t.buffer.active;
  const out: string[] = [];
  for (let i = buf.length - 1; i >= 0 && out.length < n; i--) {
    const line = (buf.getLine(i)?.translateToString(true) ?? "").trimEnd();
    if (line.trim()) out.unshift(line);
  }
  return out;
}

/** The sessions whose terminal is on screen. */
function terminalsShown(): string[] {
  return [...terminals].filter(([, entry]) => entry.term.element?.checkVisibility({ visibilityProperty: true })).map(([id]) => id);
}

/** The sessions whose terminal is on screen with some of its output not drawn yet. */
const terminalsOwingFrames = (): string[] => terminalsShown().filter((id) => terminals.get(id)!.owesFrame());

// For the window's developer tools, the end-to-end tests and the benchmarks: the renderer may draw
// on a canvas, so the DOM does not always hold the text, a screenshot waits until the screens show
// what the buffers hold, and a benchmark compares the whole output path with the emulator of the
// same view alone.
declare global {
  interface Window {
    __caldrowTerminalText?: (id: string) => string | null;
    __caldrowTerminal?: (id: string) => Terminal | null;
    __caldrowTerminalsShown?: () => string[];
    __caldrowTerminalsOwingFrames?: () => string[];
  }
}
window.__caldrowTerminalText = terminalText;
window.__caldrowTerminal = (id) => terminals.get(id)?.term ?? null;
window.__caldrowTerminalsShown = terminalsShown;
window.__caldrowTerminalsOwingFrames = terminalsOwingFrames;

// Browsers cap live WebGL contexts (and drop the oldest past the cap); staying under it keeps every
// loss deliberate.
export const WEBGL_LIMIT = 8;

export interface GlEntry {
  dispose(): void;
  /** Out of sight: given up before any renderer on screen. */
  hidden?: boolean;
}

const live: GlEntry[] = [];

/** Enters (or refreshes) a renderer as the newest; past the limit the least recently used hidden
 *  one is disposed, or the least recently used one when all are on screen. */
export function touchRenderer(r: GlEntry): void {
  const i = live.indexOf(r);
  if (i >= 0) live.splice(i, 1);
  live.push(r);
  while (live.length > WEBGL_LIMIT) {
    const hidden = live.findIndex((e) => e.hidden);
    live.splice(hidden >= 0 ? hidden : 0, 1)[0].dispose();
  }
}

export function dropRenderer(r: GlEntry): void {
  const i = live.indexOf(r);
  if (i >= 0) live.splice(i, 1);
}

export function liveRendererCount(): number {
  return live.length;
}

const REDRAW_DEBOUNCE_MS = 150;
const SLEEP_CHECK_MS = 5_000;
const SLEEP_GAP_MS = 30_000;

/** Repaints every terminal after the display may have changed under them; answers the remover. */
export function installRedrawTriggers(): () => void {
  let pending: ReturnType<typeof setTimeout> | null = null;
  const schedule = () => {
    if (pending) return;
    pending = setTimeout(() => {
      pending = null;
      redrawAllTerminals();
    }, REDRAW_DEBOUNCE_MS);
  };
  const onVisible = () => document.visibilityState === "visible" && schedule();
  window.addEventListener("focus", schedule);
  document.addEventListener("visibilitychange", onVisible);
  document.addEventListener("webglcontextrestored", schedule, true);
  let media: MediaQueryList | null = null;
  const watchDensity = () => {
    media?.removeEventListener("change", onDensity);
    media = window.matchMedia?.(`(resolution: ${window.devicePixelRatio}dppx)`) ?? null;
    media?.addEventListener("change", onDensity);
  };
  const onDensity = () => {
    schedule();
    watchDensity();
  };
  watchDensity();
  // A long gap between ticks means the machine slept.
  let last = Date.now();
  const stopSleepCheck = every(SLEEP_CHECK_MS, () => {
    const now = Date.now();
    if (now - last > SLEEP_GAP_MS) schedule();
    last = now;
  });
  return () => {
    if (pending) clearTimeout(pending);
    stopSleepCheck();
    window.removeEventListener("focus", schedule);
    document.removeEventListener("visibilitychange", onVisible);
    document.removeEventListener("webglcontextrestored", schedule, true);
    media?.removeEventListener("change", onDensity);
  };
}
