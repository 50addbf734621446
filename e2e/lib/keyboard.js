// Text typed through the X server's keyboard, as a user's key presses arrive.
//
// `xdotool type` gives a character missing from the keymap a scratch key for one press and takes it
// back at once; on a loaded machine the window can read that press after the key already means the
// next character, and a character goes missing. Here every such character gets a spare key of its
// own before the first press, and the keys are given back only once the window has read them all.
import { execFile, execFileSync } from "node:child_process";

const run = (program, args) => execFileSync(program, args, { encoding: "utf8" });

// Keycodes the keymap leaves empty (xmodmap lists them as "keycode N =").
function spareKeycodes() {
  return run("xmodmap", ["-pke"])
    .split("\n")
    .map((line) => /^keycode\s+(\d+)\s*=\s*$/.exec(line)?.[1])
    .filter((code) => code && Number(code) > 8)
    .map(Number);
}

const keysymOf = (char) => `U${char.codePointAt(0).toString(16).toUpperCase().padStart(4, "0")}`;

/**
 * Types `text` into the focused window, `delayMs` between key presses; `arrived` resolves once
 * the window has taken the text in (a line it shows, say).
 */
export async function typeKeys(text, arrived, delayMs = 50) {
  const outside = [...new Set([...text].filter((c) => c.codePointAt(0) > 0x7e))];
  const spare = spareKeycodes();
  if (outside.length > spare.length) throw new Error(`typeKeys: ${outside.length} characters outside ASCII, ${spare.length} spare keys`);
  const mapping = outside.flatMap((c, i) => ["-e", `keycode ${spare[i]} = ${keysymOf(c)}`]);
  if (mapping.length) run("xmodmap", mapping);
  try {
    // ASCII runs are on the keymap already; each other character is pressed on its own key.
    for (const part of text.match(/[\x00-\x7e]+|[^\x00-\x7e]/gu) ?? []) {
      if (part.codePointAt(0) <= 0x7e) run("xdotool", ["type", "--delay", String(delayMs), part]);
      else run("xdotool", ["key", "--delay", String(delayMs), keysymOf(part)]);
    }
    return await arrived();
  } finally {
    if (mapping.length) run("xmodmap", outside.flatMap((_, i) => ["-e", `keycode ${spare[i]} =`]));
  }
}

/** Types `text` and Enter as soon as a window of the program shows, before its page is up. */
export const typeAtOnce = (text) =>
  new Promise((resolve, reject) =>
    execFile(
      "bash",
      ["-c", 'until win=$(xdotool search --onlyvisible --name "^Caldrow$" 2>/dev/null | head -n1) && [ -n "$win" ]; do sleep 0.02; done; xdotool windowfocus --sync "$win" type --delay 0 "$1"; xdotool key Return', "type-at-once", text],
      (error) => (error ? reject(error) : resolve()),
    ),
  );
