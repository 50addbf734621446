// Keys typed while the page starts, before the terminal that is to have the keyboard exists or has
// taken it, land on the page's body and would be lost. From the page's first script until that
// terminal takes the keyboard, they are kept here and handed to it: typing ahead is over once the
// keyboard goes elsewhere, or after a few seconds, and is only for a page that opens on a terminal.

const WINDOW_MS = 5_000;

let keys: string[] = [];
let until = 0;
let expected: () => boolean = () => false;

/** What a key typed at the body sends to a terminal, or null for keys the page keeps (chords,
 *  arrows and the like, which a terminal would get as sequences of its own modes). */
export function typedText(e: KeyboardEvent): string | null {
  if (e.ctrlKey || e.metaKey || e.altKey || e.isComposing) return null;
  if (e.key === "Enter") return "\r";
  if (e.key === "Backspace") return "\x7f";
  if (e.key === "Tab") return "\t";
  return [...e.key].length === 1 ? e.key : null;
}

function stop(): void {
  keys = [];
  until = 0;
  window.removeEventListener("keydown", onKey);
}

function onKey(e: KeyboardEvent): void {
  if (Date.now() > until) return stop();
  if (e.defaultPrevented || !expected()) return;
  if (e.target !== document.body && e.target !== document.documentElement) return stop();
  const text = typedText(e);
  if (text === null) return;
  keys.push(text);
  e.preventDefault();
}

/** Starts keeping keys typed at the page while `opensOnTerminal` says a terminal will take them. */
export function startTypeAhead(opensOnTerminal: () => boolean): void {
  stop();
  expected = opensOnTerminal;
  until = Date.now() + WINDOW_MS;
  window.addEventListener("keydown", onKey);
}

/** The keys kept so far, for the terminal that takes the keyboard; typing ahead ends. */
export function takeTypeAhead(): string {
  const text = Date.now() <= until ? keys.join("") : "";
  stop();
  return text;
}
