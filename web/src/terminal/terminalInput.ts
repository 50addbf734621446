// Pure rules of what a user does with a terminal besides typing: the paste rule, the file-path links
// of the output, and the context menu's prompt filter.
import { utf8Length, PASTE_LIMIT_BYTES } from "../lib/shellText";

/** True when a text goes through the emulator's paste (bracketed when the program asks), not typed as is. */
export function pasteThroughEmulator(text: string, forced: boolean): boolean {
  return forced || utf8Length(text) > PASTE_LIMIT_BYTES || /[\x00-\x08\x0a-\x1f\x7f]/.test(text);
}

export interface PathLink {
  start: number;
  end: number;
  text: string;
  path: string;
}

/** The path without its :line:column suffix and trailing "/". */
export function linkPath(text: string): string {
  return text.replace(/(?::\d+){1,2}$/, "").replace(/(.)\/+$/, "$1");
}

/** Absolute paths in a line of output (with an optional :line:column), trailing punctuation left out. */
export function findPathLinks(line: string): PathLink[] {
  const out: PathLink[] = [];
  const re = /\/[A-Za-z0-9_\-./@+]+(?::\d+(?::\d+)?)?/g;
  for (const m of line.matchAll(re)) {
    const start = m.index ?? 0;
    // A path starts a word: not in the middle of a web address or another token.
    if (start > 0 && /[A-Za-z0-9_\-.:/]/.test(line[start - 1])) continue;
    const text = m[0].replace(/[)\].,;:]+$/, "");
    if (text.length < 3) continue;
    out.push({ start, end: start + text.length, text, path: linkPath(text) });
  }
  return out;
}

const IMAGE_RE = /\.(png|jpe?g|gif|webp|bmp|svg|ico)$/i;
export function isImagePath(path: string): boolean {
  return IMAGE_RE.test(path);
}

/** Prompts whose title and body hold the filter, in store order. */
export function matchPrompts<T extends { title: string; body: string }>(prompts: T[], filter: string): T[] {
  const f = filter.trim().toLowerCase();
  if (!f) return prompts;
  return prompts.filter((p) => `${p.title}\n${p.body}`.toLowerCase().includes(f));
}

/** The title of a prompt saved from a selection. */
export function selectionPromptTitle(selection: string): string {
  const first = selection.split("\n")[0].trim().slice(0, 60);
  return first || "Saved selection";
}

