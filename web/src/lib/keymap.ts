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

const isCtrlEnter = (e: KeyLike) => e.ctrlKey && !e.shiftKey && !e.altKey && e.key === "Enter";

/** True when a key pressed in a terminal belongs to the terminal (the page never sees it). */
export function terminalKeepsKey(e: KeyLike): boolean {
  if (e.metaKey) return false;
  if (!e.ctrlKey) return true;
  // Ctrl+Enter means nothing to a shell; it is the page's "jump to the waiting agent".
  if (isCtrlEnter(e)) return false;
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
  if (e.metaKey || isCtrlEnter(e)) return { mod: true, shift: e.shiftKey, alt: e.altKey, ctrl: e.ctrlKey, key: e.key, code };
  // Inside a terminal Ctrl+Shift is ⌘, Ctrl+Alt+Shift is ⌘⇧ — except digits and arrows, where
  // Ctrl+Alt+Shift keeps meaning ⌘⌥ (layouts and block moves) and Ctrl+Shift+digit stays ⌃⇧digit.
  const isDigit = /^Digit[0-9]$/.test(code);
  const isArrow = code.startsWith("Arrow");
  if (isDigit && !e.altKey) return { mod: false, shift: true, alt: false, ctrl: true, key: e.key, code };
  if (e.altKey && (isDigit || isArrow)) return { mod: true, shift: false, alt: true, ctrl: true, key: e.key, code };
  return { mod: true, shift: e.altKey, alt: false, ctrl: true, key: e.key, code };
}

/** What a terminal does with a key: null lets the emulator have it; "page" leaves it to the page's
 * shortcuts; "pass" is taken from the emulator but still seen by the page; the rest act in the view. */
export type TerminalKeyAction =
  | "page" | "pass" | "copy" | "paste" | "pasteForced" | "selectAll" | "promptUp" | "promptDown"
  | "newline" | "fontUp" | "fontDown" | "fontReset" | "search" | "clear";

export function terminalKeyAction(e: KeyLike): TerminalKeyAction | null {
  const code = e.code ?? "";
  const key = e.key.toLowerCase();
  if (e.metaKey) return "page";
  if (!e.ctrlKey) return e.key === "Enter" && e.shiftKey && !e.altKey ? "newline" : null;
  if (isCtrlEnter(e)) return "pass";
  if (!e.shiftKey) return code === "Backquote" && !e.altKey ? "page" : null;
  // Ctrl+Shift: the terminal's own chords (the ⌘ chords of a Mac terminal), then the page's.
  // With Alt too: the ⌘⇧ chords that would collide with the page's ⌘ ones.
  if (e.altKey) return code === "KeyV" || key === "v" ? "pasteForced" : code === "KeyK" || key === "k" ? "clear" : "page";
  if (code === "KeyC" || key === "c") return "copy";
  if (code === "KeyV" || key === "v") return "paste";
  if (code === "KeyA" || key === "a") return "selectAll";
  if (code === "KeyF" || key === "f") return "search";
  if (key === "arrowup") return "promptUp";
  if (key === "arrowdown") return "promptDown";
  if (code === "Equal" || key === "+" || key === "=") return "fontUp";
  if (code === "Minus" || key === "_" || key === "-") return "fontDown";
  if (code === "Digit0") return "fontReset";
  return "page";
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

/** The chord of a ⌘ shortcut inside a terminal: ⌘X is Ctrl+Shift+X, ⌘⇧X is Ctrl+Alt+Shift+X. */
export function terminalKeyLabel(glyphs: string): string {
  if (!glyphs.startsWith("⌘") || glyphs.includes("⌃")) return keyLabel(glyphs);
  const rest = glyphs.slice(1);
  return rest.startsWith("⇧") ? keyLabel(`⌘⌥⇧${rest.slice(1)}`) : keyLabel(`⌘⇧${rest}`);
}

/** The key caps of a shortcut, e.g. ["Ctrl", "Shift", "T"]. */
export function keyCaps(glyphs: string): string[] {
  return keyLabel(glyphs).split("+").filter(Boolean);
}

const WORDS: [RegExp, string][] = [
  [/\bMacs\b/g, "computers"],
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
