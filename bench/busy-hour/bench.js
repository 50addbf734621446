// A busy hour in small, in the real window: four workspaces of two terminals each, two of the
// terminals printing a line a second (their scrollback full first) and one running `top`, the first
// workspace (a printer and `top`) on screen, and two chats of the fake agent answering now and then.
// CPU of all the program's processes, minute by minute, and their memory (PSS, every half minute:
// its level after the first minutes, how far it strays from it, its slope per hour, the same for
// the pages it maps counted once, which other programs sharing its libraries don't move, and what
// the web process's JavaScript heap and other anonymous memory grow by meanwhile). Then the same printing
// in xterm, one window per terminal: the plain terminal's CPU beside ours, measured the same way in
// the same run; and the engine's own figure, the same terminals in an empty WebKitGTK window of the
// same size, printing the same commands' output with xterm.js alone as the program's page draws it
// (floor.js; its atlas cap and font faces), counted with those commands as ours is with its shells.
// Targets: ours <= 3× the plain terminal's CPU and <= 1.3× the engine's over the run, no minute over
// 1.5× the engine's nor 3 % of a core, PSS within 5 % of its level once the first minutes are over.
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { spawn } from "node:child_process";
import { execFileSync } from "node:child_process";
import { startApp, waitFor } from "../../e2e/lib/app.js";
import { fakeClaudePath } from "../../e2e/lib/chat.js";
import { busiestThreads, cpuSeconds, distinctMb, engineSettings, isWebProcess, pssMb, sleep, threadTotals, tree, webParts } from "../idle/procs.js";
import { describeSettings } from "../fresh-home/blank.js";
import { OPTIONS_READ } from "../flood/floor.js";
import { busyFloor } from "./floor.js";

const MINUTES = Number(process.env.BENCH_MINUTES) || 5;
// The first minutes: start-up work ends and the printers' filled scrollback settles.
const WARM_MS = 30_000;
const SAMPLE_MS = 30_000;
const CHAT_EVERY_MS = 20_000;
const TARGET = { ratio: 3, minute: 3, level: 5, floor: 1.3, floorMinute: 1.5 };
const FILL = "seq 1 11000\r";
const DATE = "while :; do date; sleep 1; done\r";
const TOP = "top\r";

const fmt = (n, d = 1) => n.toFixed(d);

// CPU seconds so far of each process of the trees, so that one gone meanwhile still counts.
function cpuOf(roots) {
  const out = new Map();
  for (const root of roots) for (const p of tree(root)) out.set(p, { cpu: cpuSeconds(p), web: isWebProcess(p), root: p === root });
  return out;
}

function cpuBetween(before, after, seconds) {
  const pct = { all: 0, web: 0, backEnd: 0 };
  for (const [p, a] of after) {
    const d = Math.max(0, a.cpu - (before.get(p)?.cpu ?? 0));
    pct.all += d;
    if (a.web) pct.web += d;
    if (a.root) pct.backEnd += d;
  }
  for (const k of Object.keys(pct)) pct[k] = (pct[k] / seconds) * 100;
  return pct;
}

// Least-squares slope of (minutes, MB) pairs, in MB per hour.
function slopePerHour(points) {
  const n = points.length;
  const mx = points.reduce((s, p) => s + p.min, 0) / n;
  const my = points.reduce((s, p) => s + p.mb, 0) / n;
  let num = 0;
  let den = 0;
  for (const p of points) {
    num += (p.min - mx) * (p.mb - my);
    den += (p.min - mx) ** 2;
  }
  return den > 0 ? (num / den) * 60 : 0;
}

/** Measures the trees at `roots()` for MINUTES minutes after the warm-up, while `during(elapsedMs)`
 *  runs every second; answers the CPU over the whole run and per minute, the PSS samples and the
 *  busiest threads. */
async function hour(roots, during = async () => undefined) {
  await sleep(WARM_MS);
  const loadAtStart = os.loadavg()[0];
  const minutes = [];
  const pss = [];
  const start = performance.now();
  const samplePss = () => {
    const byKind = {};
    const pids = roots().flatMap(tree);
    for (const p of pids) byKind[kindOf(p)] = (byKind[kindOf(p)] ?? 0) + pssMb(p);
    pss.push({ min: (performance.now() - start) / 60_000, mb: Object.values(byKind).reduce((a, b) => a + b, 0), byKind, once: distinctMb(pids) });
  };
  samplePss();
  const threadsBefore = new Map(roots().flatMap((r) => [...threadTotals(r)]));
  const first = cpuOf(roots());
  let before = first;
  let minuteStart = performance.now();
  let nextSample = SAMPLE_MS;
  while (performance.now() - start < MINUTES * 60_000) {
    await sleep(1000);
    await during(performance.now() - start);
    if (performance.now() - start >= nextSample) {
      samplePss();
      nextSample += SAMPLE_MS;
    }
    if (performance.now() - minuteStart >= 60_000) {
      const after = cpuOf(roots());
      minutes.push(cpuBetween(before, after, (performance.now() - minuteStart) / 1000));
      before = after;
      minuteStart = performance.now();
    }
  }
  // The run's last minute, which the loop's last second may leave a little short.
  if (performance.now() - minuteStart >= 50_000) minutes.push(cpuBetween(before, cpuOf(roots()), (performance.now() - minuteStart) / 1000));
  const seconds = (performance.now() - start) / 1000;
  const whole = cpuBetween(first, cpuOf(roots()), seconds);
  const threads = busiestThreads(threadsBefore, new Map(roots().flatMap((r) => [...threadTotals(r)])), seconds, 8);
  return { whole, minutes, pss, threads, load: [loadAtStart, os.loadavg()[0]] };
}

// A process by its program's name, so that memory that came is told by where it went.
const kindOf = (pid) => {
  try {
    return fs.readFileSync(`/proc/${pid}/comm`, "utf8").trim();
  } catch {
    return "gone";
  }
};

async function ours() {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), "caldrow-bench-busy-"));
  const dir = path.join(home, "work");
  fs.mkdirSync(dir);
  const app = await startApp({ home, env: { PATH: fakeClaudePath(home) } });
  try {
    await app.freshHome();
    const sessions = [];
    const workspaces = [];
    for (let w = 0; w < 4; w++) {
      const made = await app.invoke("workspace_create", { name: `Busy ${w + 1}`, agent: "shell", color: "#6b8afd", cwd: dir, worktree: null });
      if (!made.ok) throw new Error(`workspace_create: ${made.error}`);
      workspaces.push(made.value.id);
      for (let k = 0; k < 2; k++) sessions.push({ id: `busy-${w}-${k}`, workspaceId: made.value.id, createdAt: Date.now() + sessions.length });
    }
    await app.reloadOnSessions(sessions);
    const ids = sessions.map((s) => s.id);
    await waitFor(() => app.script("return arguments[0].every((id) => (window.__caldrowTerminalText(id) ?? '').trim() !== '')", ids), "the shells' prompts", 120_000, 500);
    execFileSync("xdotool", ["windowfocus", "--sync", app.windowId()]);
    // The chats, in the two workspaces behind.
    const chats = [];
    for (const w of workspaces.slice(2)) {
      const id = await app.script("return window.__caldrowChat.open(arguments[0], arguments[1], 'claude')", w, dir);
      await app.script("return window.__caldrowChat.start(arguments[0])", id);
      chats.push(id);
    }
    // The printers print a line a second, the one behind with its scrollback full first (what it
    // adds then is to cost no memory); the one on screen scrolls as a fresh terminal does.
    const printers = [sessions[0].id, sessions[2].id];
    await app.invoke("pty_write", { id: printers[1], data: FILL });
    await waitFor(
      () => app.script("const t = window.__caldrowTerminal(arguments[0]); return !!t && t.buffer.active.length >= t.options.scrollback;", printers[1]),
      "the printer's scrollback to fill",
    );
    for (const id of printers) await app.invoke("pty_write", { id, data: DATE });
    await app.invoke("pty_write", { id: sessions[1].id, data: TOP });
    let said = 0;
    let nextChat = CHAT_EVERY_MS;
    let partsFrom = null;
    const result = await hour(
      () => [app.pid],
      async (elapsed) => {
        partsFrom ??= webParts(app.pid);
        if (elapsed < nextChat) return;
        nextChat += CHAT_EVERY_MS;
        const chat = chats[said++ % chats.length];
        await app.script("window.__caldrowChat.send(arguments[0], arguments[1])", chat, `Look at step ${said} and say what changed.`);
      },
    );
    const partsTo = webParts(app.pid);
    const replies = await app.script("return arguments[0].map((id) => window.__caldrowChat.model(id).items?.length ?? 0)", chats);
    // The terminals as the floor makes them again, with what runs in them: their grids, options and
    // places on screen (none for those behind), and the page's size.
    const commands = new Map([[printers[0], DATE], [sessions[1].id, TOP], [printers[1], `${FILL.trim()}; ${DATE}`]]);
    const { size, terminals } = await app.script(
      `const [ids, keys] = arguments;
       const terminals = ids.map((id) => {
         const term = window.__caldrowTerminal(id);
         const r = term.element?.getBoundingClientRect();
         const shown = !!r && r.width > 0 && r.right > 0 && r.left < window.innerWidth;
         return { options: Object.fromEntries(keys.map((key) => [key, term.options[key]])), cols: term.cols, rows: term.rows, rect: shown ? { x: r.left, y: r.top, width: r.width, height: r.height } : null };
       });
       return { size: { width: window.innerWidth, height: window.innerHeight }, terminals };`,
      ids,
      OPTIONS_READ,
    );
    const layout = { settings: engineSettings(app.pid), size, terminals: terminals.map((t, k) => ({ ...t, command: commands.get(ids[k])?.trim() ?? null })) };
    return { ...result, partsFrom, partsTo, said, replies, layout };
  } finally {
    await app.stop();
    fs.rmSync(home, { recursive: true, force: true });
  }
}

// The same printing in xterm: eight windows, the same commands (`top` and the printers started by
// their shells as a user would, the rest at a prompt).
async function plain() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "caldrow-bench-busy-xterm-"));
  const run = (line) => ["-e", "bash", "-c", `${line}; exec bash`];
  const date = DATE.trim();
  const jobs = [
    run(date),
    run("top"),
    run(`${FILL.trim()}; ${date}`),
    ...Array.from({ length: 5 }, () => ["-e", "bash"]),
  ];
  const xterms = jobs.map((args) =>
    spawn("xterm", ["-geometry", "100x30", "-fa", "DejaVu Sans Mono", "-fs", "10", "-sl", "10000", ...args], { cwd: dir, stdio: "ignore" }),
  );
  try {
    await sleep(5_000);
    return await hour(() => xterms.map((x) => x.pid));
  } finally {
    for (const x of xterms) x.kill("SIGTERM");
    await sleep(1_000);
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

// The engine alone doing the program's printing, in an empty window of the same size (floor.js),
// counted with the commands that print, as the program's tree holds its shells and what runs in them.
const engine = ({ settings, size, terminals }) => busyFloor(settings, size, terminals, (pid, printers) => hour(() => [pid, ...printers]));

const o = await ours();
const p = await plain();
const e = await engine(o.layout);

const minuteLine = (ms) => ms.map((m) => fmt(m.all, 2)).join(", ");
// The machine is shared: its load beside each leg says how far legs run apart can be compared.
const loadOf = (leg) => `load ${fmt(leg.load[0], 1)} → ${fmt(leg.load[1], 1)} of ${os.cpus().length} cores`;
const cpuLine = (leg) => `CPU ${fmt(leg.whole.all, 2)} % of a core over the run (web process ${fmt(leg.whole.web, 2)} %); per minute ${minuteLine(leg.minutes)}; ${loadOf(leg)}`;
console.log(`busy hour in small (${MINUTES} min): 8 terminals in 4 workspaces, 2 printing a line a second, 1 running top, 2 chats answering every ${CHAT_EVERY_MS / 1000 * 2} s each (${o.said} messages, ${o.replies.join(" and ")} items in them)`);
console.log(`  ours: CPU ${fmt(o.whole.all, 2)} % of a core over the run (web process ${fmt(o.whole.web, 2)} %, back end ${fmt(o.whole.backEnd, 2)} %); per minute ${minuteLine(o.minutes)}; ${loadOf(o)}`);
for (const t of o.threads) console.log(`      ${t}`);
console.log(`  xterm, 8 windows doing the same printing: ${cpuLine(p)}`);
for (const t of p.threads.slice(0, 4)) console.log(`      ${t}`);
console.log(
  `  the engine alone, the same printing (${o.layout.terminals.filter((t) => t.rect).length} of its terminals on screen, drawn by WebGL with the page's atlas cap and font faces; an empty WebKitGTK window of ${o.layout.size.width}x${o.layout.size.height}, ${describeSettings(o.layout.settings)}; ` +
    `counted with the commands that print, in their pseudo-terminals; faces loaded: ${e.faces.join(", ") || "none"}): ${cpuLine(e)}`,
);
for (const t of e.threads.slice(0, 4)) console.log(`      ${t}`);
// A memory series from minute 1: its level (the first sample then), how far it strays from it
// (in %) and its slope.
function levelOf(samples) {
  const level = samples.filter((s) => s.min >= 1);
  const base = level[0]?.mb ?? samples[0].mb;
  return { base, stray: Math.max(...level.map((s) => (Math.abs(s.mb - base) / base) * 100)), slope: slopePerHour(level) };
}
const levelLine = (samples) => {
  const { base, stray, slope } = levelOf(samples);
  return `${samples.map((s) => fmt(s.mb, 0)).join(" → ")} MB (every ${SAMPLE_MS / 1000} s); from minute 1 its level ${fmt(base, 0)} MB, at most ${fmt(stray, 1)} % from it (target <= ${TARGET.level} %), slope ${fmt(slope, 1)} MB per hour`;
};
const d = (k) => `${o.partsTo[k] - o.partsFrom[k] >= 0 ? "+" : ""}${fmt(o.partsTo[k] - o.partsFrom[k])} MB`;
console.log(`  ours: PSS ${levelLine(o.pss)}`);
// PSS splits a library's pages among every process mapping them, other programs' too: another
// WebKit program starting or ending meanwhile moves ours by several percent. Pages counted once
// don't move with them.
if (o.pss.every((s) => s.once !== null)) console.log(`    pages counted once: ${levelLine(o.pss.map((s) => ({ min: s.min, mb: s.once })))}`);
console.log(`    by process, first and last sample: ${Object.keys({ ...o.pss[0].byKind, ...o.pss.at(-1).byKind }).map((k) => `${k} ${fmt(o.pss[0].byKind[k] ?? 0, 0)} → ${fmt(o.pss.at(-1).byKind[k] ?? 0, 0)}`).join(", ")} MB\n    web process over the hour, scrollback full: JavaScript heap ${d("jsHeap")}, other anonymous memory ${d("anonymous")}, malloc heap ${d("heap")}`);
console.log("against the targets:");
const ratio = (a, b) => a / Math.max(0.01, b);
console.log(`  CPU ours / xterm: ${fmt(o.whole.all, 2)} % / ${fmt(p.whole.all, 2)} % = ${fmt(ratio(o.whole.all, p.whole.all), 1)}× (target <= ${TARGET.ratio}×)`);
console.log(`  CPU ours / the engine alone doing the printing: ${fmt(o.whole.all, 2)} % / ${fmt(e.whole.all, 2)} % = ${fmt(ratio(o.whole.all, e.whole.all), 2)}× (target <= ${TARGET.floor}×); per minute against its run ${o.minutes.map((m) => `${fmt(ratio(m.all, e.whole.all), 2)}×`).join(", ")} (target <= ${TARGET.floorMinute}×); the engine alone / xterm: ${fmt(ratio(e.whole.all, p.whole.all), 1)}×`);
console.log(`  busiest minute: ${fmt(Math.max(...o.minutes.map((m) => m.all)), 2)} % of a core (target <= ${TARGET.minute} %)`);
