// Keys typed while the page starts, before the session that is to have the keyboard is on screen,
// would land on the page's body and be lost, or in a field the page focuses before anyone has seen
// it (a chat's composer, where Enter sends). From the page's first script until the focused
// session's view takes them, they are kept here, whatever holds the focus meanwhile inside a
// session's view, and handed over whole and in order: a terminal gets them as typed, a text field as
// text whose Enter is a line break. Typing ahead is over once the keyboard goes elsewhere or the
// user points somewhere (they chose where keys go), or after a few seconds, and is only for a page
// that opens on a session.

const WINDOW_MS = 5_000;

/** The keys kept so far, by their names: a character, "Enter", "Backspace" or "Tab". */
let keys: string[] = [];
let until = 0;
let expected: () => boolean = () => false;

/** What the keys with a name send to a terminal. */
const TERMINAL_KEYS: Record<string, string> = { Enter: "\r", Backspace: "\x7f", Tab: "\t" };

/** What a key typed at the body sends to a terminal, or null for keys the page keeps (chords,
 *  arrows and the like, which a terminal would get as sequences of its own modes). */
function typedText(e: KeyboardEvent): string | null {
  if (e.ctrlKey || e.metaKey || e.altKey || e.isComposing) return null;
  return TERMINAL_KEYS[e.key] ?? ([...e.key].length === 1 ? e.key : null);
}

/** Where a session's view takes the keys once it is shown: the body, or a session's own view (a chat
 *  focuses its composer as it mounts). */
function heldHere(target: EventTarget | null): boolean {
  if (target === document.body || target === document.documentElement) return true;
  return target instanceof Element && !!target.closest('[data-testid="session-view"], .terminal-view, [data-testid="chat-view"]');
}

function stop(): void {
  keys = [];
  until = 0;
  window.removeEventListener("keydown", onKey, true);
  window.removeEventListener("pointerdown", stop, true);
}

// In the capture phase: before the composer's own keys, which would send on Enter.
function onKey(e: KeyboardEvent): void {
  if (Date.now() > until) return stop();
  if (e.defaultPrevented || !expected()) return;
  if (!heldHere(e.target)) return stop();
  if (typedText(e) === null) return;
  keys.push(e.key);
  e.preventDefault();
  e.stopPropagation();
}

/** Starts keeping keys typed at the page while `opensOnSession` says a session will take them. */
export function startTypeAhead(opensOnSession: () => boolean): void {
  stop();
  expected = opensOnSession;
  until = Date.now() + WINDOW_MS;
  window.addEventListener("keydown", onKey, true);
  window.addEventListener("pointerdown", stop, true);
}

function take(): string[] {
  const taken = Date.now() <= until ? keys : [];
  stop();
  return taken;
}

/** The keys kept so far as a terminal gets them, for the terminal that takes the keyboard; typing
 *  ahead ends. */
export function takeTypeAhead(): string {
  return take()
    .map((k) => TERMINAL_KEYS[k] ?? k)
    .join("");
}

/** The keys kept so far as text for a field (a chat's composer): Enter a line break, Backspace takes
 *  back the character before it, Tab nothing. Typing ahead ends. */
export function takeTypeAheadText(): string {
  const out: string[] = [];
  for (const k of take()) {
    if (k === "Backspace") out.pop();
    else if (k === "Enter") out.push("\n");
    else if (k !== "Tab") out.push(k);
  }
  return out.join("");
}
