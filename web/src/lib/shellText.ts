// Text for a shell: words quoted so that the shell reads them back whole, and text pasted into a
// terminal. A terminal's line editor acts on control characters even inside quotes or a bracketed
// paste, so no control character from a name or a clipboard is ever typed raw.

// C0 controls, DEL and C1 controls.
const CONTROL = /[\x00-\x1f\x7f-\x9f]/;

export function hasControls(text: string): boolean {
  return CONTROL.test(text);
}

/** A text in single quotes, each quote inside written as '\'': for an argument vector or a script, never typed. */
export function singleQuote(text: string): string {
  return `'${text.replace(/'/g, "'\\''")}'`;
}

/** A word for a POSIX shell: as it is when plainly safe, else in single quotes. */
export function shellWord(word: string): string {
  return /^[\w@%+=:,./-]+$/.test(word) ? word : singleQuote(word);
}

/**
 * One word typed into an interactive shell (bash, zsh) that reads back as `text`: in single quotes;
 * a text holding control characters as an ANSI-C $'…' word with each of them written as \xHH bytes.
 */
export function shellQuote(text: string): string {
  if (!hasControls(text)) return singleQuote(text);
  let out = "$'";
  for (const ch of text) {
    if (ch === "\\" || ch === "'") out += `\\${ch}`;
    else if (CONTROL.test(ch)) for (const byte of new TextEncoder().encode(ch)) out += `\\x${byte.toString(16).padStart(2, "0")}`;
    else out += ch;
  }
  return `${out}'`;
}

// The bracketed-paste markers, then every control but tab, line feed and carriage return.
const PASTE_MARKERS = /\x1b\[20[01]~/g;
const PASTE_CONTROLS = /[\x00-\x08\x0b\x0c\x0e-\x1f\x7f-\x9f]/g;

/** Text as it may be pasted into a terminal: it can neither end the bracketed paste nor act as keys. */
export function pasteSafe(text: string): string {
  return text.replace(PASTE_MARKERS, "").replace(PASTE_CONTROLS, "");
}

/** Longer texts go to a terminal as a paste rather than as typed keys. */
export const PASTE_LIMIT_BYTES = 800;

export function utf8Length(text: string): number {
  return new TextEncoder().encode(text).length;
}

/** Why a text with a line break wasn't typed into a terminal whose program takes no bracketed paste. */
export const LINES_NEED_PASTE = "It has more than one line, and the program in that terminal would run each line as it arrives, so nothing was typed.";

/** How a text reaches a terminal: typed as keys, through the emulator's paste, or not at all. */
export type TerminalInput = { kind: "keys"; data: string } | { kind: "paste"; text: string } | { kind: "refused" };

/**
 * The way `text` may be typed into a terminal whose program has bracketed paste on or off (null:
 * no emulator on screen to paste through). A shell runs every line it reads with its Enter, a CR
 * as much as a LF, so a text with a line break goes only as a bracketed paste, which the line
 * editor holds until Enter is pressed; where that can't be had, it is not typed at all.
 */
export function terminalInput(text: string, bracketedPaste: boolean | null): TerminalInput {
  const safe = pasteSafe(text);
  if (/[\r\n]/.test(safe)) return bracketedPaste ? { kind: "paste", text: safe } : { kind: "refused" };
  if (bracketedPaste != null && utf8Length(safe) > PASTE_LIMIT_BYTES) return { kind: "paste", text: safe };
  return { kind: "keys", data: safe };
}
