// What a chat's finished turn costs the machine while the user watches another workspace: the turn
// itself (its events relayed, the chat's model and views kept up to date out of sight) and its
// notice (a toast that slides in, shows its countdown bar for 8 s and slides out). A chat of the
// fake agent in a workspace behind is sent a message every TURN_EVERY_MS, in legs of LEG_SECONDS:
// the notice as the user sees it, then with its parts taken away one by one by a style sheet the
// bench adds (the bar, then the motion, as with reduced motion asked for, then all it paints), then
// with notifications off (the turn alone), and a leg with no turn at all. The difference between
// two legs is what the part taken away costs, in ms of CPU of all the program's processes a turn.
// The legs run in ROUNDS rounds, one after another in each, so that what the machine's other work
// does to them comes to all alike; each part is printed per round, with the machine's load beside
// each leg. Under software GL every frame the window draws costs a few ms of CPU whatever changed
// in it (a 2 px bar as much as a line of a terminal), so the notice's cost is mostly its frames:
// its motion runs at the display's rate, its bar steps twice a second.
// With BENCH_AGAINST naming another build, both run side by side, each in a window of its own on a
// screen of its own, are sent the same turns at the same moments and are measured over the same
// seconds, leg by leg: the machine's other work, which moves a leg by tens of ms, then weighs on
// both alike, and the difference between the builds reads through it.
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { execFileSync, spawn } from "node:child_process";
import { startApp, waitFor } from "../../e2e/lib/app.js";
import { fakeClaudePath } from "../../e2e/lib/chat.js";
import { busiestThreads, cpuSeconds, sleep, threadTotals, tree } from "../idle/procs.js";

const LEG_SECONDS = Number(process.env.BENCH_SECONDS) || 40;
const ROUNDS = Number(process.env.BENCH_ROUNDS) || 2;
// Longer than a notice stays (8 s and its way out), so that no two are on screen together.
const TURN_EVERY_MS = 10_000;
const SETTLE_MS = 5_000;

// Each leg's style sheet (what of the notice it takes away), whether notices are on at all, and
// whether the page is told that the user asked for reduced motion: a notice without its motion is
// what the page shows then, which is more than the style sheet (no copy of a dismissed toast
// stands in its place while it would slide out).
const BAR = ".toast-bar { display: none !important; }";
const MOTION = ".toast, .toast-host * { animation: none !important; transition: none !important; }";
const LEGS = [
  { name: "the notice as shown", turns: true, css: "" },
  { name: "without its bar", turns: true, css: BAR },
  { name: "without its bar and motion", turns: true, css: `${BAR} ${MOTION}`, still: true },
  { name: "the notice, nothing painted", turns: true, css: ".toast-host { display: none !important; }" },
  { name: "the turn alone, no notice", turns: true, css: "", quiet: true },
  { name: "no turn", turns: false, css: "" },
];
// What each part costs: the leg with it less the leg without it, and the targets of the two the
// program answers for beyond the frames the notice's bar and motion draw.
const PARTS = [
  { label: "the turn, out of sight", more: "the turn alone, no notice", less: "no turn", target: 40 },
  { label: "the notice", more: "the notice as shown", less: "the turn alone, no notice" },
  { label: "  its countdown bar", more: "the notice as shown", less: "without its bar" },
  { label: "  its motion", more: "without its bar", less: "without its bar and motion" },
  { label: "  the toast standing", more: "without its bar and motion", less: "the notice, nothing painted" },
  { label: "  the page's work, unpainted", more: "the notice, nothing painted", less: "the turn alone, no notice" },
  { label: "the page's own share", more: "without its bar and motion", less: "the turn alone, no notice", target: 30 },
];

function cpuOf(root) {
  let seconds = 0;
  for (const pid of tree(root)) seconds += cpuSeconds(pid);
  return seconds;
}

const binaries = [process.env.CALDROW_BINARY, process.env.BENCH_AGAINST].filter(Boolean);
const label = (binary) => (binaries.length > 1 ? path.join(path.basename(path.dirname(binary)), path.basename(binary)) : "");

// A second build runs on a screen of its own: only one window of a screen has the keyboard, and a
// page without it counts as in the background, where it tells a finished turn by a desktop
// notification instead of a toast and pauses its loops on screen.
const screens = [];
async function ownScreen() {
  const server = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", "1280x800x24", "-nolisten", "tcp"], { stdio: ["ignore", "ignore", "ignore", "pipe"] });
  screens.push(server);
  const number = await new Promise((resolve, reject) => {
    server.stdio[3].once("data", (chunk) => resolve(chunk.toString().trim()));
    server.once("exit", () => reject(new Error("Xvfb ended before it took a display")));
  });
  return `:${number}`;
}

// Runs `work` with the side's screen as the display xdotool uses.
function onScreen(display, work) {
  const before = process.env.DISPLAY;
  process.env.DISPLAY = display;
  try {
    return work();
  } finally {
    process.env.DISPLAY = before;
  }
}

// The user's workspace on screen with two terminals, the chat's workspace behind it, and the chat.
async function setUp(binary, place) {
  process.env.CALDROW_BINARY = binary;
  const home = fs.mkdtempSync(path.join(os.tmpdir(), "caldrow-bench-turns-"));
  const dir = path.join(home, "work");
  fs.mkdirSync(dir);
  const display = place === 0 ? process.env.DISPLAY : await ownScreen();
  const app = await startApp({ home, env: { PATH: fakeClaudePath(home), DISPLAY: display } });
  const side = { app, home, name: label(binary) };
  await app.freshHome();
  const workspaces = [];
  for (const name of ["On screen", "Behind"]) {
    const made = await app.invoke("workspace_create", { name, agent: "shell", color: "#6b8afd", cwd: dir, worktree: null });
    if (!made.ok) throw new Error(`workspace_create: ${made.error}`);
    workspaces.push(made.value.id);
  }
  const sessions = [0, 1].map((k) => ({ id: `turns-${k}`, workspaceId: workspaces[0], createdAt: Date.now() + k }));
  await app.reloadOnSessions(sessions);
  const ids = sessions.map((s) => s.id);
  await waitFor(() => app.script("return arguments[0].every((id) => (window.__caldrowTerminalText(id) ?? '').trim() !== '')", ids), "the shells' prompts", 60_000, 500);
  onScreen(display, () => {
    // Two builds: each window 860x540.
    if (binaries.length > 1) execFileSync("xdotool", ["windowsize", "--sync", app.windowId(), "860", "540"]);
    execFileSync("xdotool", ["windowfocus", "--sync", app.windowId()]);
  });
  side.chat = await app.script("return window.__caldrowChat.open(arguments[0], arguments[1], 'claude')", workspaces[1], dir);
  await app.script("return window.__caldrowChat.start(arguments[0])", side.chat);
  return side;
}

const sides = [];
try {
  for (const [place, binary] of binaries.entries()) sides.push(await setUp(binary, place));
  let said = 0;
  const rounds = [];
  console.log(`a turn of a chat behind, every ${TURN_EVERY_MS / 1000} s, ${LEG_SECONDS} s a leg, ${ROUNDS} rounds: CPU of all the program's processes`);
  for (let round = 1; round <= ROUNDS; round++) {
    const perTurn = sides.map(() => new Map());
    console.log(`round ${round}:`);
    for (const leg of LEGS) {
      for (const { app } of sides) {
        await app.script(
          `let sheet = document.getElementById("bench-turn-cost");
           if (!sheet) { sheet = document.createElement("style"); sheet.id = "bench-turn-cost"; document.head.append(sheet); }
           sheet.textContent = arguments[0];
           window.__caldrowSettings.update({ notifications: arguments[1] });
           if (!window.__benchMatchMedia) {
             const real = (window.__benchMatchMedia = window.matchMedia.bind(window));
             window.matchMedia = (query) => (window.__benchStill && query.includes("prefers-reduced-motion") ? { matches: true, media: query } : real(query));
           }
           window.__benchStill = arguments[2];`,
          leg.css,
          !leg.quiet,
          !!leg.still,
        );
      }
      await sleep(SETTLE_MS);
      const threadsBefore = sides.map(({ app }) => threadTotals(app.pid));
      const before = sides.map(({ app }) => cpuOf(app.pid));
      const load = os.loadavg()[0];
      const start = performance.now();
      let turns = 0;
      while (performance.now() - start < LEG_SECONDS * 1000) {
        said++;
        // The leg without turns makes the same calls into the page with nothing in them, so that
        // what the bench's own driving costs weighs on every leg alike.
        const send = leg.turns ? "window.__caldrowChat.send(arguments[0], arguments[1])" : "void arguments";
        await Promise.all(sides.map(({ app, chat }) => app.script(send, chat, `Look at step ${said}.`)));
        if (leg.turns) turns++;
        await sleep(TURN_EVERY_MS);
      }
      const seconds = (performance.now() - start) / 1000;
      sides.forEach((side, k) => {
        const cpu = cpuOf(side.app.pid) - before[k];
        // A leg without turns gives the ms a turn's time costs anyway.
        perTurn[k].set(leg.name, leg.turns ? (cpu * 1000) / turns : (cpu * 1000 * TURN_EVERY_MS) / (seconds * 1000));
        console.log(
          `  ${`${side.name} ${leg.name}`.trim().padEnd(28)} ${((cpu / seconds) * 100).toFixed(2).padStart(5)} % of a core, ${perTurn[k].get(leg.name).toFixed(0).padStart(4)} ms a turn's time (${turns} turns; load ${load.toFixed(1)} → ${os.loadavg()[0].toFixed(1)} of ${os.cpus().length} cores)`,
        );
        for (const line of busiestThreads(threadsBefore[k], threadTotals(side.app.pid), seconds, 4)) console.log(`      ${line}`);
      });
    }
    rounds.push(perTurn);
  }
  console.log(`what each part costs, ms a turn, round by round${ROUNDS > 1 ? " (and their mean)" : ""}:`);
  sides.forEach((side, k) => {
    if (side.name) console.log(`  ${side.name}:`);
    for (const { label: part, more, less, target } of PARTS) {
      const each = rounds.map((ms) => ms[k].get(more) - ms[k].get(less));
      const middle = ROUNDS > 1 ? ` (${(each.reduce((a, b) => a + b, 0) / each.length).toFixed(0)})` : "";
      console.log(`  ${part.padEnd(30)} ${each.map((ms) => ms.toFixed(0).padStart(4)).join(", ")}${middle}${target ? `  target <= ${target}` : ""}`);
    }
  });
} finally {
  for (const { app, home } of sides) {
    await app.stop();
    fs.rmSync(home, { recursive: true, force: true });
  }
  for (const server of screens) server.kill();
}
