// Exec of the program to a command typed at once having run: the program is started as a user
// starts it (ours on a later start, its window opening on a workspace's terminal), and the moment
// its window is mapped four short commands are typed through the X server (xdotool), each making
// a file in the terminal's folder; then one more that writes the shell's history. Timed from the
// exec to each file, next to xterm and gnome-terminal started the same way in the same run. The
// keys that never reached the shell are counted from its history: the typed text less what the
// shell read.
import { execFileSync, spawn } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { binaryPath, removeHome, startApp, waitFor } from "../../e2e/lib/app.js";
import { PEERS, installed } from "../terminal-view/peers.js";
import { watchForWindow } from "../x-probe/x.js";

const STARTS = 10;
const COMMANDS = 4;
const KEY_DELAY_MS = 8;
// After the last key, how long a command may still take to run before it counts as lost.
const GIVE_UP_MS = 10_000;
const TARGET_MS = 350;
// No start of ours may keep its keys longer than this.
const WORST_MS = 1_000;
const SESSION = "bench-typed-at-start";

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const fmt = (n) => (Number.isFinite(n) ? (n / 1000).toFixed(2) : "-");

/** The longest common subsequence's length: how much of `typed` reached the shell as `read`. */
function common(typed, read) {
  let row = new Array(read.length + 1).fill(0);
  for (let i = 1; i <= typed.length; i++) {
    const next = [0];
    for (let j = 1; j <= read.length; j++) next[j] = typed[i - 1] === read[j - 1] ? row[j - 1] + 1 : Math.max(row[j], next[j - 1]);
    row = next;
  }
  return row[read.length];
}

/** Starts `argv` in `dir` with `env`, types the commands into its first window of `windowClass`
 *  as soon as it is mapped; answers { ran: ms from the exec to each command's file (NaN when it
 *  never came), lost: keys that never reached the shell (null when its history never came) }.
 *  The program is ended before this answers: with `exit` typed when `exits` (the window closes
 *  with its shell), else by SIGTERM. */
async function typedAtStart({ argv, windowClass, env, exits }, dir, tag) {
  const names = Array.from({ length: COMMANDS }, (_, i) => `${tag}${i + 1}`);
  const history = `${tag}h`;
  const lines = [...names.map((n) => `:>${n}`), `history >${history}`];
  const watch = await watchForWindow(windowClass);
  const start = performance.now();
  const child = spawn(argv[0], argv.slice(1), { cwd: dir, env, stdio: "ignore" });
  child.on("error", () => undefined);
  const ran = names.map(() => NaN);
  try {
    const window = await Promise.race([watch.window, sleep(60_000).then(() => Promise.reject(new Error(`no ${windowClass} window`)))]);
    execFileSync("xdotool", ["windowfocus", window]);
    const typing = new Promise((resolve) => {
      const xdotool = spawn("xdotool", ["type", "--delay", String(KEY_DELAY_MS), lines.map((l) => `${l}\n`).join("")], { stdio: "ignore" });
      xdotool.on("exit", resolve);
      xdotool.on("error", resolve);
    });
    let typed = null;
    void typing.then(() => (typed = performance.now()));
    while (ran.some((t) => Number.isNaN(t)) || !fs.existsSync(path.join(dir, history))) {
      const now = performance.now();
      names.forEach((n, i) => {
        if (Number.isNaN(ran[i]) && fs.existsSync(path.join(dir, n))) ran[i] = now - start;
      });
      if (typed !== null && now - typed > GIVE_UP_MS) break;
      await sleep(1);
    }
    await typing;
    // The history is written as its command runs; the last lines are this start's.
    const read = await waitFor(() => {
      try {
        const text = fs.readFileSync(path.join(dir, history), "utf8");
        return text.includes(`history >${history}`) && text;
      } catch {
        return null;
      }
    }, "the shell's history", 2_000, 20).catch(() => null);
    const shellRead = read
      ?.split("\n")
      .map((l) => l.replace(/^\s*\d+\*?\s+/, ""))
      .filter((l) => l.includes(tag))
      .join("\n");
    const lost = shellRead === undefined ? null : lines.join("\n").length - common(lines.join("\n"), shellRead);
    return { ran, lost };
  } finally {
    watch.stop();
    if (exits) execFileSync("xdotool", ["type", "exit\n"]);
    else child.kill("SIGTERM");
    // One instance of ours at a time (a second start hands over to the first).
    if (!(await Promise.race([ended(child).then(() => true), sleep(20_000)]))) child.kill("SIGKILL");
    await ended(child);
  }
}

function ended(child) {
  return new Promise((resolve) => (child.exitCode !== null || child.signalCode !== null ? resolve() : child.on("exit", resolve)));
}

// ---- ours: a home past its first start, opening on a workspace with one terminal

async function prepareOurHome(home, dir) {
  const app = await startApp({ home });
  try {
    await app.freshHome();
    const made = await app.invoke("workspace_create", { name: "Typed", agent: "shell", color: "#6b8afd", cwd: dir, worktree: null });
    if (!made.ok) throw new Error(`workspace_create: ${made.error}`);
    await app.reloadOnSessions([{ id: SESSION, workspaceId: made.value.id }]);
    await waitFor(async () => ((await app.script("return window.__caldrowTerminalText(arguments[0])", SESSION)) ?? "").trim(), "the shell's prompt");
  } finally {
    await app.stop();
  }
}

// ---- the run

const root = fs.mkdtempSync(path.join(os.tmpdir(), "caldrow-bench-typed-"));
const ourHome = path.join(root, "home");
const peerHome = path.join(root, "peer-home");
const dir = path.join(root, "work");
for (const d of [ourHome, peerHome, dir]) fs.mkdirSync(d, { recursive: true });
fs.writeFileSync(path.join(peerHome, ".bashrc"), "");
const env = { ...process.env, SHELL: "/bin/bash" };
const programs = [
  { name: "ours", argv: [binaryPath()], windowClass: "caldrow", env: { ...env, HOME: ourHome }, exits: false },
  ...PEERS.filter((p) => installed(p.program)).map((p) => ({
    name: p.name,
    argv: [p.program, ...p.argv(80, 24, ["/bin/bash"])],
    windowClass: p.windowClass,
    env: { ...env, HOME: peerHome },
    exits: true,
  })),
];
for (const p of PEERS.filter((p) => !installed(p.program))) console.log(`  ${p.name}: no figure (${p.program} is not installed)`);
const results = new Map(programs.map((p) => [p.name, []]));
try {
  await prepareOurHome(ourHome, dir);
  for (let start = 1; start <= STARTS; start++) {
    for (const program of programs) {
      const tag = `${program.name.replace(/\W/g, "")}${start}k`;
      let result;
      try {
        result = await typedAtStart(program, dir, tag);
      } catch (error) {
        console.log(`  start ${start}, ${program.name}: no figure (${error.message})`);
        continue;
      }
      results.get(program.name).push(result);
      const lost = result.ran.filter((t) => Number.isNaN(t)).length;
      console.log(
        `  start ${start}, ${program.name}: commands ran after ${result.ran.map(fmt).join(", ")} s; ` +
          `${lost} of ${COMMANDS} commands lost, ${result.lost ?? "?"} keys lost`,
      );
      await sleep(500);
    }
  }
} finally {
  removeHome(root);
}

console.log(`exec to a command typed at once having run, ${STARTS} starts each, ${COMMANDS} commands typed as the window appears:`);
for (const [name, runs] of results) {
  if (runs.length === 0) continue;
  const span = (xs) => {
    const ran = xs.filter((t) => !Number.isNaN(t));
    return ran.length ? `${fmt(Math.min(...ran))}-${fmt(Math.max(...ran))} s` : "never";
  };
  const typedFirst = runs.map((r) => r.ran[0]);
  const firstLost = typedFirst.filter((t) => Number.isNaN(t)).length;
  const lostCommands = runs.reduce((n, r) => n + r.ran.filter((t) => Number.isNaN(t)).length, 0);
  const lostKeys = runs.map((r) => r.lost ?? "?").join(", ");
  const slow = typedFirst.filter((t) => !(t <= WORST_MS)).length;
  const target = name === "ours" ? ` (target <= ${TARGET_MS / 1000} s, none over ${WORST_MS / 1000} s, no key lost)` : "";
  console.log(
    `  ${name}: the first typed command ran after ${span(typedFirst)}${firstLost ? ` (lost in ${firstLost} of ${runs.length} starts)` : ""}; ` +
      `the first that ran after ${span(runs.map((r) => r.ran.find((t) => !Number.isNaN(t)) ?? NaN))}, ` +
      `the last after ${span(runs.map((r) => Math.max(...r.ran.filter((t) => !Number.isNaN(t)))))}; ` +
      `commands lost ${lostCommands} of ${COMMANDS * runs.length}, keys lost per start ${lostKeys}; ` +
      `${slow} of ${runs.length} starts ran the first command after more than ${WORST_MS / 1000} s${target}`,
  );
}
