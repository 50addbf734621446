// The Linux key map and platform words: one place that turns the page's ⌘-style shortcuts into
// Linux chords and its texts into this platform's words.
//
// ⌘ is Ctrl. A focused terminal keeps every Ctrl chord a shell needs, so inside a terminal the page's
// shortcuts take Ctrl+Shift (copy and paste are Ctrl+Shift+C/V as in Linux terminals), and a ⌘⇧
// shortcut, which would then collide, takes Ctrl+Alt+Shift.

export interface Chord {
  /** The page's ⌘ (Ctrl on Linux). */
  mod: boolean;
  shift: boolean;
  alt: boolean;
  /** The physical Control key as the page's ⌃ (used by ⌃⇧digit and ⌘⌃digit). */
  ctrl: boolean;
  key: string;
  code: string;
}

interface KeyLike {
  ctrlKey: boolean;
  metaKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
  key: string;
  code?: string;
}

/** True when a key pressed in a terminal belongs to the terminal (the page never sees it). */
export function terminalKeepsKey(e: KeyLike): boolean {
  if (e.metaKey) return false;
  if (!e.ctrlKey) return true;
  // Ctrl+Shift chords are the page's (and copy/paste); every other Ctrl chord is the shell's.
  return !e.shiftKey;
}

/** Translates a key event into the page's chord, or null when the terminal keeps it. */
export function pageChord(e: KeyLike, inTerminal: boolean): Chord | null {
  const code = e.code ?? "";
  const ctrlOrMeta = e.ctrlKey || e.metaKey;
  if (!inTerminal) {
    return { mod: ctrlOrMeta, shift: e.shiftKey, alt: e.altKey, ctrl: e.ctrlKey, key: e.key, code };
  }
  if (terminalKeepsKey(e)) return null;
  if (e.metaKey) return { mod: true, shift: e.shiftKey, alt: e.altKey, ctrl: e.ctrlKey, key: e.key, code };
  // Inside a terminal Ctrl+Shift is ⌘, Ctrl+Alt+Shift is ⌘⇧ — except digits and arrows, where
  // Ctrl+Alt+Shift keeps meaning ⌘⌥ (layouts and block moves) and Ctrl+Shift+digit stays ⌃⇧digit.
  const isDigit = /^Digit[0-9]$/.test(code);
  const isArrow = code.startsWith("Arrow");
  if (isDigit && !e.altKey) return { mod: false, shift: true, alt: false, ctrl: true, key: e.key, code };
  if (e.altKey && (isDigit || isArrow)) return { mod: true, shift: false, alt: true, ctrl: true, key: e.key, code };
  return { mod: true, shift: e.altKey, alt: false, ctrl: true, key: e.key, code };
}

/** True for the terminal's copy chord (Ctrl+Shift+C). */
export function isTerminalCopy(e: KeyLike): boolean {
  return e.ctrlKey && e.shiftKey && !e.altKey && (e.code === "KeyC" || e.key.toLowerCase() === "c");
}

/** True for the terminal's paste chord (Ctrl+Shift+V). */
export function isTerminalPaste(e: KeyLike): boolean {
  return e.ctrlKey && e.shiftKey && !e.altKey && (e.code === "KeyV" || e.key.toLowerCase() === "v");
}

const GLYPHS: Record<string, string> = { "⌘": "Ctrl", "⌃": "Ctrl", "⌥": "Alt", "⇧": "Shift" };
const KEY_NAMES: Record<string, string> = { "↵": "Enter", "⏎": "Enter", "⌫": "Backspace", "⇥": "Tab" };

/** "⌘⇧T" → "Ctrl+Shift+T"; "⌃⇧1" → "Ctrl+Shift+1"; doubled Ctrl collapses. */
export function keyLabel(glyphs: string): string {
  const parts: string[] = [];
  let rest = "";
  for (const ch of glyphs) {
    if (GLYPHS[ch]) {
      if (!parts.includes(GLYPHS[ch])) parts.push(GLYPHS[ch]);
    } else rest += ch;
  }
  if (rest) parts.push(KEY_NAMES[rest] ?? rest);
  return parts.join("+");
}

/** The key caps of a shortcut, e.g. ["Ctrl", "Shift", "T"]. */
export function keyCaps(glyphs: string): string[] {
  return keyLabel(glyphs).split("+").filter(Boolean);
}

const WORDS: [RegExp, string][] = [
  [/\bother Macs\b/g, "other computers"],
  [/\bthis Mac\b/g, "this computer"],
  [/\bThis Mac\b/g, "This computer"],
  [/\bthe macOS Keychain\b/g, "the keyring"],
  [/\bmacOS Keychain\b/g, "keyring"],
  [/\bKeychain\b/g, "Keyring"],
  [/\bkeychain\b/g, "keyring"],
  [/\bFinder\b/g, "file manager"],
  [/\bMac\b/g, "computer"],
];

/** Replaces the platform words of a shown text with this platform's. */
export function platformText(text: string): string {
  let out = text;
  for (const [re, word] of WORDS) out = out.replace(re, word);
  return out;
}
