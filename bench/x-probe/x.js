// The X probe (probe.c beside this file, built by bench/with-x-probe) for the benchmarks that time
// keys as the screen shows them, the same way for our window and the other terminals.
import { execFile, spawn } from "node:child_process";
import readline from "node:readline";

function probePath() {
  const probe = process.env.CALDROW_X_PROBE;
  if (!probe) throw new Error("CALDROW_X_PROBE is not set (run the bench through bench/with-x-probe)");
  return probe;
}

/** Listens for the next top-level window of `windowClass` to be mapped; answers, once listening,
 *  { window: a promise of its id, stop }. */
export async function watchForWindow(windowClass) {
  const child = spawn(probePath(), ["mapped", windowClass], { stdio: ["ignore", "pipe", "inherit"] });
  const lines = readline.createInterface({ input: child.stdout })[Symbol.asyncIterator]();
  const first = await lines.next();
  if (first.value !== "ready") throw new Error(`the X probe did not start listening for ${windowClass} windows`);
  const window = lines.next().then((line) => {
    if (line.done) throw new Error(`the X probe saw no ${windowClass} window`);
    return line.value;
  });
  window.catch(() => undefined);
  return { window, stop: () => child.kill() };
}

/**
 * Times each of `keys` but the first from its press to its glyph on the screen, in the window's
 * `area` ({x, y, w, h} in the window; w 0 for all of it) where the terminal's cursor waits, each
 * after `learnMs` of watching (a blinking cursor's looks are learnt meanwhile). Answers
 * { row, times, pressedAt }: the watched row, per key its milliseconds or null for one that never
 * showed, and the wall clock's milliseconds at each press.
 */
export function timeGlyphs(window, area, keys, learnMs) {
  const args = ["glyphs", window, ...[area.x, area.y, area.w, area.h, learnMs].map((n) => String(Math.round(n))), keys];
  return new Promise((resolve, reject) => {
    execFile(probePath(), args, { encoding: "utf8", timeout: keys.length * (learnMs + 5000) }, (error, stdout, stderr) => {
      if (error) return reject(new Error(`the X probe failed: ${stderr.trim() || error.message}`));
      let row = null;
      const times = [];
      const pressedAt = [];
      for (const line of stdout.split("\n")) {
        const fields = line.split(" ");
        if (fields[0] === "row") row = fields.slice(1).map(Number);
        if (fields[0] !== "key") continue;
        times.push(fields[2] === "lost" ? null : Number(fields[2]));
        pressedAt.push(Number(fields[3]));
      }
      resolve({ row, times, pressedAt });
    });
  });
}
