// A key event as a US keyboard sends it for a chord written the way the key map writes them
// ("Ctrl+Alt+Shift+[", "Alt+3", "Ctrl+?"): Shift changes what punctuation and digits type.
const SHIFTED: Record<string, string> = {
  "1": "!", "2": "@", "3": "#", "4": "$", "5": "%", "6": "^", "7": "&", "8": "*", "9": "(", "0": ")",
  "[": "{", "]": "}", "\\": "|", ",": "<", ".": ">", "/": "?", "=": "+", "-": "_", "`": "~", ";": ":", "'": '"',
};
const CODES: Record<string, string> = {
  "[": "BracketLeft", "]": "BracketRight", "\\": "Backslash", ",": "Comma", ".": "Period", "/": "Slash", "=": "Equal",
  "-": "Minus", "`": "Backquote", ";": "Semicolon", "'": "Quote", Enter: "Enter", Tab: "Tab", Backspace: "Backspace",
  Esc: "Escape", Left: "ArrowLeft", Right: "ArrowRight", Up: "ArrowUp", Down: "ArrowDown",
};
const NAMED: Record<string, string> = { Esc: "Escape", Left: "ArrowLeft", Right: "ArrowRight", Up: "ArrowUp", Down: "ArrowDown" };

export interface ChordEvent {
  ctrlKey: boolean;
  metaKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
  key: string;
  code: string;
}

export function chordEvent(label: string, { superKey = false } = {}): ChordEvent {
  const parts = label.split("+");
  let name = parts.pop()!;
  if (name === "" && label.endsWith("++")) name = "+";
  const mods = new Set(parts);
  let shift = mods.has("Shift");
  if (name === "?") {
    name = "/";
    shift = true;
  }
  let key: string;
  let code: string;
  if (/^[A-Z]$/.test(name)) {
    key = shift ? name : name.toLowerCase();
    code = `Key${name}`;
  } else if (/^[0-9]$/.test(name)) {
    key = shift ? SHIFTED[name] : name;
    code = `Digit${name}`;
  } else if (SHIFTED[name]) {
    key = shift ? SHIFTED[name] : name;
    code = CODES[name];
  } else {
    key = NAMED[name] ?? name;
    code = CODES[name] ?? name;
  }
  const ctrl = mods.has("Ctrl");
  return { ctrlKey: ctrl && !superKey, metaKey: ctrl && superKey, shiftKey: shift, altKey: mods.has("Alt"), key, code };
}
