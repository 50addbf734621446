// The Linux key map: the one table of the page's shortcuts, the chord each is shown with, and the
// resolution of a key press in the place it was typed (a terminal, a text field, the rest of the page).
//
// ⌘ is Ctrl. A focused terminal keeps every Ctrl chord a shell or terminal program needs, so every
// shortcut's shown chord is one a terminal lets through: ⌘X is Ctrl+Shift+X, a ⌘⇧X that would then
// collide is Ctrl+Alt+Shift+X, ⌘⌥ is Ctrl+Alt. The same chord means the same thing everywhere; outside
// a terminal the plain Ctrl form works as well, but the page always shows the chord that works
// everywhere. Adding a shortcut is one row in SHORTCUTS plus its case in the handler that runs it.

export type KeyContext = "terminal" | "editing" | "page";

interface KeyLike {
  ctrlKey: boolean;
  metaKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
  key: string;
  code?: string;
}

interface Shortcut {
  /** The chord shown and honoured everywhere; "#" stands for the digits of `range`. */
  chord: string;
  /** Further chords, honoured only outside a terminal (the plain ⌘ forms); never shown. */
  plain?: string[];
  /** Resolved only in a focused terminal (the terminal's own keys). */
  terminalOnly?: boolean;
  /** Handled outside the page (the window's global shortcut); shown but never resolved. */
  global?: boolean;
  range?: [number, number];
  /** How the chord is drawn when that differs from the chord (Ctrl+Shift+/ is "Ctrl+?"). */
  shown?: string;
}

export const SHORTCUTS = {
  commandPalette: { chord: "Ctrl+Shift+K", plain: ["Ctrl+K"] },
  quickSwitcher: { chord: "Ctrl+Shift+P", plain: ["Ctrl+P"] },
  nextWaiting: { chord: "Ctrl+Shift+Enter", plain: ["Ctrl+Enter"] },
  workspaceTab: { chord: "Ctrl+Shift+#", range: [1, 9] },
  previousTab: { chord: "Ctrl+Alt+Shift+[" },
  nextTab: { chord: "Ctrl+Alt+Shift+]" },
  settings: { chord: "Ctrl+Shift+,", plain: ["Ctrl+,"] },
  view: { chord: "Ctrl+Alt+Shift+#", range: [1, 7] },
  newWorkspace: { chord: "Ctrl+Shift+N", plain: ["Ctrl+N"] },
  newTerminal: { chord: "Ctrl+Shift+T", plain: ["Ctrl+T"] },
  toggleChat: { chord: "Ctrl+Alt+Shift+T" },
  closeSession: { chord: "Ctrl+Shift+W", plain: ["Ctrl+W"] },
  closeConnection: { chord: "Ctrl+Alt+Shift+W" },
  session: { chord: "Alt+#", plain: ["Ctrl+#"], range: [1, 9] },
  previousSession: { chord: "Ctrl+Shift+[", plain: ["Ctrl+[", "Ctrl+Left", "Ctrl+Shift+Tab"] },
  nextSession: { chord: "Ctrl+Shift+]", plain: ["Ctrl+]", "Ctrl+Right", "Ctrl+Tab"] },
  fullView: { chord: "Ctrl+Shift+\\", plain: ["Ctrl+\\"] },
  layout: { chord: "Ctrl+Alt+#", range: [1, 5] },
  moveLeft: { chord: "Ctrl+Alt+Left" },
  moveRight: { chord: "Ctrl+Alt+Right" },
  moveUp: { chord: "Ctrl+Alt+Up" },
  moveDown: { chord: "Ctrl+Alt+Down" },
  promptsPalette: { chord: "Ctrl+Shift+J", plain: ["Ctrl+J"] },
  historyPalette: { chord: "Ctrl+Shift+R", plain: ["Ctrl+R"] },
  findInSession: { chord: "Ctrl+Shift+F", plain: ["Ctrl+F"] },
  searchPalette: { chord: "Ctrl+Alt+Shift+F" },
  shortcutSheet: { chord: "Ctrl+Shift+/", shown: "Ctrl+?", plain: ["?"] },
  quit: { chord: "Ctrl+Shift+Q", plain: ["Ctrl+Q"] },
  chatDrawer: { chord: "Ctrl+`" },
  showHideApp: { chord: "Ctrl+Shift+`", global: true },
  copy: { chord: "Ctrl+Shift+C", terminalOnly: true },
  paste: { chord: "Ctrl+Shift+V", terminalOnly: true },
  pasteBracketed: { chord: "Ctrl+Alt+Shift+V", terminalOnly: true },
  selectAll: { chord: "Ctrl+Shift+A", terminalOnly: true },
  clearScrollback: { chord: "Ctrl+Alt+Shift+K", terminalOnly: true },
  previousPrompt: { chord: "Ctrl+Shift+Up", terminalOnly: true },
  nextPrompt: { chord: "Ctrl+Shift+Down", terminalOnly: true },
  fontBigger: { chord: "Ctrl+Shift+=", terminalOnly: true },
  fontSmaller: { chord: "Ctrl+Shift+-", terminalOnly: true },
  fontReset: { chord: "Ctrl+Shift+0", terminalOnly: true },
  newline: { chord: "Shift+Enter", terminalOnly: true },
} satisfies Record<string, Shortcut>;

export type ShortcutId = keyof typeof SHORTCUTS;

export interface KeyHit {
  id: ShortcutId;
  /** The digit of a numbered shortcut (tab, session, layout, view). */
  n?: number;
}

const entry = (id: ShortcutId): Shortcut => SHORTCUTS[id];

/** The chord of a shortcut as the page shows it: "Ctrl+Shift+K"; a numbered one with its digit. */
export function shortcutLabel(id: ShortcutId, n?: number): string {
  const s = entry(id);
  const text = s.shown ?? s.chord;
  return n == null ? text : text.replace("#", String(n));
}

/** The shown chord of a numbered shortcut as a range: "Ctrl+Shift+1 … Ctrl+Shift+9". */
export function shortcutRange(id: ShortcutId): string {
  const [lo, hi] = entry(id).range ?? [0, 0];
  return `${shortcutLabel(id, lo)} … ${shortcutLabel(id, hi)}`;
}

const CODE_NAMES: Record<string, string> = {
  BracketLeft: "[", BracketRight: "]", Backslash: "\\", Comma: ",", Period: ".", Slash: "/", Equal: "=", Minus: "-",
  Backquote: "`", Semicolon: ";", Quote: "'", Enter: "Enter", NumpadEnter: "Enter", ArrowLeft: "Left", ArrowRight: "Right",
  ArrowUp: "Up", ArrowDown: "Down", Tab: "Tab", Backspace: "Backspace", Escape: "Esc", Space: "Space",
};

/** The key of an event by name: letters as typed (so the layout decides), everything else by its
 * place on the keyboard, as Shift changes what those keys type. */
function keyName(e: KeyLike): string {
  if (/^[a-z]$/i.test(e.key)) return e.key.toUpperCase();
  const code = e.code ?? "";
  const digit = /^(?:Digit|Numpad)([0-9])$/.exec(code);
  if (digit) return digit[1];
  if (/^Key[A-Z]$/.test(code)) return code.slice(3);
  if (CODE_NAMES[code]) return CODE_NAMES[code];
  if (/^F[0-9]{1,2}$/.test(code)) return code;
  return CODE_NAMES[e.key] ?? (e.key === " " ? "Space" : e.key.length === 1 ? e.key.toUpperCase() : e.key.replace(/^Arrow/, ""));
}

/** The chord of a key event, written as SHORTCUTS writes them: "Ctrl+Alt+Shift+T". The Super key
 * counts as Ctrl. "?" is its own key, whatever Shift it took to type it. */
export function chordOf(e: KeyLike): string {
  const question = e.key === "?";
  const mods = [(e.ctrlKey || e.metaKey) && "Ctrl", e.altKey && "Alt", e.shiftKey && !question && "Shift"].filter(Boolean);
  return [...mods, question ? "?" : keyName(e)].join("+");
}

function expand(chord: string, range?: [number, number]): [string, number | undefined][] {
  if (!range) return [[chord, undefined]];
  const out: [string, number][] = [];
  for (let n = range[0]; n <= range[1]; n++) out.push([chord.replace("#", String(n)), n]);
  return out;
}

const everywhere = new Map<string, KeyHit>();
const terminalOwn = new Map<string, KeyHit>();
const plainForms = new Map<string, KeyHit>();
for (const [id, s] of Object.entries(SHORTCUTS) as [ShortcutId, Shortcut][]) {
  if (s.global) continue;
  const into = s.terminalOnly ? terminalOwn : everywhere;
  for (const [chord, n] of expand(s.chord, s.range)) into.set(chord, { id, n });
  if (s.shown) into.set(s.shown, { id });
  for (const p of s.plain ?? []) for (const [chord, n] of expand(p, s.range)) plainForms.set(chord, { id, n });
}

// Keys a text field keeps for itself: moving the caret and Tab, and Ctrl+Enter, which sends or saves.
const FIELD_KEYS = /(^|\+)(Left|Right|Up|Down|Tab|Enter)$/;

/** The shortcut a key press means where it was typed, or null when it is not one (it then belongs
 * to the terminal, the field or the page's own views). */
export function resolveKey(e: KeyLike, where: KeyContext): KeyHit | null {
  const chord = chordOf(e);
  if (where === "terminal") {
    const own = terminalOwn.get(chord) ?? everywhere.get(chord);
    if (own) return own;
    // Ctrl+Enter means nothing to a program in a terminal (it arrives as a bare Enter); the Super
    // key is never the terminal's.
    if (chord === "Ctrl+Enter" || e.metaKey) return plainForms.get(chord) ?? null;
    return null;
  }
  const hit = everywhere.get(chord);
  if (hit) return hit;
  if (where === "editing" && (FIELD_KEYS.test(chord) || !chord.includes("+"))) return null;
  return plainForms.get(chord) ?? null;
}

/** What a terminal does with a key: null lets the emulator have it; "page" leaves it to the page's
 * shortcuts; the rest act in the terminal itself. */
export type TerminalKeyAction = "page" | Extract<ShortcutId, "copy" | "paste" | "pasteBracketed" | "selectAll" | "clearScrollback" | "previousPrompt" | "nextPrompt" | "fontBigger" | "fontSmaller" | "fontReset" | "newline" | "findInSession">;

export function terminalKeyAction(e: KeyLike): TerminalKeyAction | null {
  const hit = resolveKey(e, "terminal");
  if (!hit) return null;
  if (hit.id === "findInSession" || entry(hit.id).terminalOnly) return hit.id as TerminalKeyAction;
  return "page";
}

/** The page's ⌘ for the keys views handle themselves (dialogs, lists, boards): Ctrl, or the Super key. */
export function commandKey(e: KeyLike): boolean {
  return e.ctrlKey || e.metaKey;
}

// Texts written with the page's glyphs, for the keys views handle themselves (dialogs, lists).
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
  // "⌘-click" writes its own joiner; "⌘-" alone is the minus key.
  if (rest.length > 1 && rest.startsWith("-")) rest = rest.slice(1);
  if (rest) parts.push(KEY_NAMES[rest] ?? rest);
  return parts.join("+");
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
