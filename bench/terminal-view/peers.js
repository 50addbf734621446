// Other terminals showing the same `cat` on the same X display, for the figure a user would
// compare ours with. Each is timed from inside its own window (the command notes the clock before
// `cat` and after it), so the terminal's own start-up is not counted; `cat` returns once the
// terminal has read all but the last pipe-full of the file, the rest of which is shown as it ends.
// The peers come with scripts/install-deps' test machine list; one that is absent is said so and
// skipped.
import { spawn, spawnSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";

// Longer than any of them takes for 50 MB on a slow machine: a peer that hangs (a server that never
// came up) must not hold the bench.
const GIVE_UP_MS = 300_000;

// "+X+Y" after a grid size places the window there on the screen.
const placed = (at) => (at ? `+${at.x}+${at.y}` : "");

/** The peers, each with how to open it on a grid of `cols` x `rows` running `argv` to its end (at
 *  the screen's point `at` when given), and the class its windows have (WM_CLASS). */
export const PEERS = [
  {
    name: "gnome-terminal",
    program: "gnome-terminal",
    windowClass: "gnome-terminal",
    argv: (cols, rows, command, at) => ["--wait", `--geometry=${cols}x${rows}${placed(at)}`, "--", ...command],
  },
  { name: "xterm", program: "xterm", windowClass: "xterm", argv: (cols, rows, command, at) => ["-geometry", `${cols}x${rows}${placed(at)}`, "-e", ...command] },
];

export function installed(program) {
  return spawnSync("sh", ["-c", 'command -v "$1"', "sh", program], { stdio: "ignore" }).status === 0;
}

function readClock(file) {
  try {
    return Number(fs.readFileSync(file, "utf8").trim());
  } catch {
    return null;
  }
}

/** `cat file` in the peer: { ms, bytes }, or { missing } / { failed } saying why there is no figure. */
export async function catInPeer(peer, file, cols, rows, dir) {
  if (!installed(peer.program)) return { missing: `${peer.program} is not installed` };
  const before = path.join(dir, `${peer.name}.before`);
  const after = path.join(dir, `${peer.name}.after`);
  for (const f of [before, after]) fs.rmSync(f, { force: true });
  const script = 'date +%s.%N > "$1"; cat "$3"; date +%s.%N > "$2"';
  const command = ["sh", "-c", script, "sh", before, after, file];
  const child = spawn(peer.program, peer.argv(cols, rows, command), { stdio: ["ignore", "ignore", "pipe"] });
  let errors = "";
  child.stderr.on("data", (d) => (errors = (errors + d).slice(-2000)));
  const giveUp = setTimeout(() => child.kill("SIGKILL"), GIVE_UP_MS);
  const ended = await new Promise((resolve) => {
    child.on("error", (error) => resolve(error.message));
    child.on("exit", (code, signal) => resolve(code === 0 ? null : `ended with ${signal ?? code}`));
  });
  clearTimeout(giveUp);
  const start = readClock(before);
  const end = readClock(after);
  if (start === null || end === null) return { failed: `${peer.name} showed no figure (${ended ?? "no clock noted"}): ${errors.trim()}` };
  return { ms: (end - start) * 1000, bytes: fs.statSync(file).size };
}
