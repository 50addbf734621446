// Live emulators by session id, for features that read or search a terminal, and a budget of WebGL renderers.
import type { Terminal } from "@xterm/xterm";
import type { SearchAddon } from "@xterm/addon-search";

const terminals = new Map<string, { term: Terminal; search: SearchAddon }>();

export function registerTerminal(id: string, term: Terminal, search: SearchAddon): void {
  terminals.set(id, { term, search });
}

export function unregisterTerminal(id: string, term: Terminal): void {
  if (terminals.get(id)?.term === term) terminals.delete(id);
}

export function terminalOf(id: string) {
  return terminals.get(id) ?? null;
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

// For the window's developer tools, the end-to-end tests and the benchmarks: the renderer may draw
// on a canvas, so the DOM does not always hold the text, and a benchmark compares the whole output
// path with the emulator of the same view alone.
declare global {
  interface Window {
    __caldrowTerminalText?: (id: string) => string | null;
    __caldrowTerminal?: (id: string) => Terminal | null;
  }
}
window.__caldrowTerminalText = terminalText;
window.__caldrowTerminal = (id) => terminals.get(id)?.term ?? null;

export const WEBGL_LIMIT = 8;

export interface GlEntry {
  dispose(): void;
}

const live: GlEntry[] = [];

/** Enters (or refreshes) a renderer as the newest; the oldest beyond the limit is disposed. */
export function touchRenderer(r: GlEntry): void {
  const i = live.indexOf(r);
  if (i >= 0) live.splice(i, 1);
  live.push(r);
  while (live.length > WEBGL_LIMIT) live.shift()!.dispose();
}

export function dropRenderer(r: GlEntry): void {
  const i = live.indexOf(r);
  if (i >= 0) live.splice(i, 1);
}

export function liveRendererCount(): number {
  return live.length;
}
