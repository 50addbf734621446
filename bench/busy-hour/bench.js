// A busy hour in small, in the real window: four workspaces of two terminals each, two of the
// terminals printing a line a second (their scrollback full first) and one running `top`, the first
// workspace (a printer and `top`) on screen, and two chats of the fake agent answering now and then.
// Beside it for the same minutes, the engine's own figure: the same terminals in an empty WebKitGTK
// window of the same size, printing the same commands' output with xterm.js alone as the program's
// page draws it (floor.js; its atlas cap and font faces), counted with those commands as ours is
// with its shells. Both run at once and are measured over the same minutes, so that the machine's
// other work weighs on both alike; the chats answer in every other minute and keep silent in the
// rest, so each kind of minute has its own ratio. `top` itself is counted on neither side: it reads
// every process of the machine every 3 s, so what it costs follows how many processes the machine
// runs that minute, not the program (what it prints is drawn and counted on both). CPU of all the
// program's processes, minute by minute, and their memory (PSS, every half minute: its level after
// the first minutes, how far it strays from it, its slope per hour, the same for the pages it maps
// counted once, which other programs sharing its libraries don't move, and what the web process's
// JavaScript heap and other anonymous memory grow by meanwhile). Then the same printing in xterm,
// one window per terminal: the plain terminal's CPU beside ours.
// Targets: ours <= 3× the plain terminal's CPU; with the chats <= 1.5× the engine's over their
// minutes and no minute over 1.7×; silent <= 1.25×; no minute over 3 % of a core; PSS within 5 % of
// its level once the first minutes are over.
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

// Minutes side by side, the chats answering in the first and every other one after it.
const MINUTES = Number(process.env.BENCH_MINUTES) || 6;
// xterm's run, for the plain terminal's figure.
const XTERM_MINUTES = Number(process.env.BENCH_XTERM_MINUTES) || 3;
// The first minutes: start-up work ends and the printers' filled scrollback settles.
const WARM_MS = 30_000;
const SAMPLE_MS = 30_000;
const CHAT_EVERY_MS = 20_000;
// Into a minute the chats answer in, when each message is sent: the last notice has gone before
// the minute ends, so that a silent minute holds none.
const CHAT_AT_S = [5, 25, 45];
const TARGET = { ratio: 3, minute: 3, level: 5, floor: 1.5, floorMinute: 1.7, silent: 1.25 };
const FILL = "seq 1 11000\r";
const DATE = "while :; do date; sleep 1; done\r";
const TOP = "top\r";

const fmt = (n, d = 1) => n.toFixed(d);

// `top` reads every process of the machine every few seconds: its own CPU is the machine's process
// count, counted on neither side (its printing is).
const isTop = (pid) => kindOf(pid) === "top";

// CPU seconds so far of each process of the trees, so that one gone meanwhile still counts.
function cpuOf(roots) {
  const out = new Map();
  for (const root of roots) for (const p of tree(root)) out.set(p, { cpu: cpuSeconds(p), web: isWebProcess(p), root: p === root, top: isTop(p) });
  return out;
}

function cpuBetween(before, after, seconds) {
  const pct = { all: 0, web: 0, backEnd: 0, top: 0 };
  for (const [p, a] of after) {
    const d = Math.max(0, a.cpu - (before.get(p)?.cpu ?? 0));
    if (a.top) {
      pct.top += d;
      continue;
    }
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

/** Measures the trees of each side (name → its roots) over the same `minutes` minutes after the
 *  warm-up, while `during(minute, secondOfMinute)` runs every second; answers per side the CPU over
 *  the whole run and per minute (each with the machine's load as it ended) and the busiest threads,
 *  and the PSS samples of the first side. */
async function hour(sides, minutes, during = async () => undefined) {
  await sleep(WARM_MS);
  const names = Object.keys(sides);
  const rootsOf = (name) => sides[name]();
  const pss = [];
  const start = performance.now();
  const samplePss = () => {
    const byKind = {};
    const pids = rootsOf(names[0]).flatMap(tree);
    for (const p of pids) byKind[kindOf(p)] = (byKind[kindOf(p)] ?? 0) + pssMb(p);
    pss.push({ min: (performance.now() - start) / 60_000, mb: Object.values(byKind).reduce((a, b) => a + b, 0), byKind, once: distinctMb(pids) });
  };
  samplePss();
  const threadsOf = (name) => new Map(rootsOf(name).flatMap((r) => [...threadTotals(r)]));
  const threadsBefore = Object.fromEntries(names.map((n) => [n, threadsOf(n)]));
  const cpuNow = () => Object.fromEntries(names.map((n) => [n, cpuOf(rootsOf(n))]));
  const first = cpuNow();
  const perMinute = Object.fromEntries(names.map((n) => [n, []]));
  const loads = [os.loadavg()[0]];
  let nextSample = SAMPLE_MS;
  for (let minute = 0; minute < minutes; minute++) {
    const before = cpuNow();
    const minuteStart = performance.now();
    for (let second = 1; performance.now() - minuteStart < 60_000; second++) {
      await sleep(Math.max(0, minuteStart + second * 1000 - performance.now()));
      await during(minute, second);
      if (performance.now() - start >= nextSample) {
        samplePss();
        nextSample += SAMPLE_MS;
      }
    }
    const after = cpuNow();
    const seconds = (performance.now() - minuteStart) / 1000;
    loads.push(os.loadavg()[0]);
    for (const n of names) perMinute[n].push({ ...cpuBetween(before[n], after[n], seconds), load: loads.at(-1) });
  }
  const seconds = (performance.now() - start) / 1000;
  const last = cpuNow();
  const out = { pss, load: [loads[0], loads.at(-1)] };
  for (const n of names) {
    const threads = busiestThreads(threadsBefore[n], threadsOf(n), seconds, 8);
    out[n] = { whole: cpuBetween(first[n], last[n], seconds), minutes: perMinute[n], threads };
  }
  return out;
}

// A process by its program's name, so that memory that came is told by where it went.
const kindOf = (pid) => {
  try {
    return fs.readFileSync(`/proc/${pid}/comm`, "utf8").trim();
  } catch {
    return "gone";
  }
};

/** Ours and the floor beside it, over the same minutes. */
async function oursBesideTheFloor() {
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
    let said = 0;
    let partsFrom = null;
    const result = await busyFloor(layout.settings, layout.size, layout.terminals, async (floorPid, floorPrinters) => {
      // The floor's window came up over ours: the keyboard goes back to ours, as the user's.
      execFileSync("xdotool", ["windowfocus", "--sync", app.windowId()]);
      return hour({ ours: () => [app.pid], floor: () => [floorPid, ...floorPrinters] }, MINUTES, async (minute, second) => {
        partsFrom ??= webParts(app.pid);
        if (!chatting(minute) || !CHAT_AT_S.includes(second)) return;
        const chat = chats[said++ % chats.length];
        await app.script("window.__caldrowChat.send(arguments[0], arguments[1])", chat, `Look at step ${said} and say what changed.`);
      });
    });
    const partsTo = webParts(app.pid);
    const replies = await app.script("return arguments[0].map((id) => window.__caldrowChat.model(id).items?.length ?? 0)", chats);
    return { ...result, partsFrom, partsTo, said, replies, layout };
  } finally {
    await app.stop();
    fs.rmSync(home, { recursive: true, force: true });
  }
}

const chatting = (minute) => minute % 2 === 0;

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
    return (await hour({ xterm: () => xterms.map((x) => x.pid) }, XTERM_MINUTES)).xterm;
  } finally {
    for (const x of xterms) x.kill("SIGTERM");
    await sleep(1_000);
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

const run = await oursBesideTheFloor();
const { ours: o, floor: e } = run;
const p = await plain();

const ratio = (a, b) => a / Math.max(0.01, b);
const sum = (xs) => xs.reduce((a, b) => a + b, 0);
const minuteLine = (ms) => ms.map((m) => fmt(m.all, 2)).join(", ");
const cores = os.cpus().length;
// The machine is shared: its load beside each figure says under what it was measured.
const loadOf = (leg) => `load ${fmt(leg.load[0], 1)} → ${fmt(leg.load[1], 1)} of ${cores} cores`;
const cpuLine = (leg) => `CPU ${fmt(leg.whole.all, 2)} % of a core over the run (web process ${fmt(leg.whole.web, 2)} %; top itself, not counted, ${fmt(leg.whole.top, 2)} %); per minute ${minuteLine(leg.minutes)}`;
const chatMinutes = o.minutes.filter((_, k) => chatting(k)).length;
console.log(
  `busy hour in small (${MINUTES} min side by side with the floor, ${loadOf(run)}): 8 terminals in 4 workspaces, 2 printing a line a second, 1 running top, 2 chats answering in turn every ${CHAT_EVERY_MS / 1000} s in ${chatMinutes} of the minutes and silent in the others (${run.said} messages, ${run.replies.join(" and ")} items in them)`,
);
console.log(`  ours: ${cpuLine(o)}; back end ${fmt(o.whole.backEnd, 2)} %`);
for (const t of o.threads) console.log(`      ${t}`);
console.log(
  `  the engine alone, the same printing at the same time (${run.layout.terminals.filter((t) => t.rect).length} of its terminals on screen, drawn by WebGL with the page's atlas cap and font faces; an empty WebKitGTK window of ${run.layout.size.width}x${run.layout.size.height}, ${describeSettings(run.layout.settings)}; ` +
    `counted with the commands that print, in their pseudo-terminals; faces loaded: ${run.faces.join(", ") || "none"}): ${cpuLine(e)}`,
);
for (const t of e.threads.slice(0, 4)) console.log(`      ${t}`);
console.log(`  xterm, 8 windows doing the same printing (${XTERM_MINUTES} min after): ${cpuLine(p)}; load ${fmt(p.minutes[0]?.load ?? 0, 1)} → ${fmt(p.minutes.at(-1)?.load ?? 0, 1)}`);
for (const t of p.threads.slice(0, 4)) console.log(`      ${t}`);
console.log("  minute by minute, ours / the engine alone in the same minute:");
o.minutes.forEach((m, k) => {
  const f = e.minutes[k];
  console.log(`    ${k + 1} ${chatting(k) ? "chats " : "silent"} ${fmt(m.all, 2)} % / ${fmt(f.all, 2)} % = ${fmt(ratio(m.all, f.all), 2)}× (load ${fmt(m.load, 1)})`);
});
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
const d = (k) => `${run.partsTo[k] - run.partsFrom[k] >= 0 ? "+" : ""}${fmt(run.partsTo[k] - run.partsFrom[k])} MB`;
// PSS splits a library's pages among every process mapping them, the floor's beside it too: it
// reads lower than with ours alone. Pages counted once don't move with them.
console.log(`  ours: PSS ${levelLine(run.pss)}`);
if (run.pss.every((s) => s.once !== null)) console.log(`    pages counted once: ${levelLine(run.pss.map((s) => ({ min: s.min, mb: s.once })))}`);
console.log(`    by process, first and last sample: ${Object.keys({ ...run.pss[0].byKind, ...run.pss.at(-1).byKind }).map((k) => `${k} ${fmt(run.pss[0].byKind[k] ?? 0, 0)} → ${fmt(run.pss.at(-1).byKind[k] ?? 0, 0)}`).join(", ")} MB\n    web process over the hour, scrollback full: JavaScript heap ${d("jsHeap")}, other anonymous memory ${d("anonymous")}, malloc heap ${d("heap")}`);
console.log("against the targets:");
// Each kind of minute: ours over the floor's same minutes, and the spread of its minutes' ratios.
const kind = (isChat) => {
  const ks = o.minutes.map((_, k) => k).filter((k) => chatting(k) === isChat);
  const ours = sum(ks.map((k) => o.minutes[k].all)) / ks.length;
  const floor = sum(ks.map((k) => e.minutes[k].all)) / ks.length;
  const each = ks.map((k) => ratio(o.minutes[k].all, e.minutes[k].all));
  return { ours, floor, ratio: ratio(ours, floor), low: Math.min(...each), high: Math.max(...each), n: ks.length };
};
const chats = kind(true);
const silent = kind(false);
// Beside xterm, whose own drawing costs next to nothing, `top` counted on both sides as well (it
// runs minutes apart from ours, on a machine with another count of processes).
const withTop = (leg) => leg.whole.all + leg.whole.top;
console.log(
  `  CPU ours / xterm: ${fmt(o.whole.all, 2)} % / ${fmt(p.whole.all, 2)} % = ${fmt(ratio(o.whole.all, p.whole.all), 1)}×; with top counted on both ${fmt(withTop(o), 2)} % / ${fmt(withTop(p), 2)} % = ${fmt(ratio(withTop(o), withTop(p)), 1)}× (target <= ${TARGET.ratio}×); the engine alone / xterm: ${fmt(ratio(e.whole.all, p.whole.all), 1)}×`,
);
console.log(`  CPU ours / the engine alone, with the chats (${chats.n} minutes): ${fmt(chats.ours, 2)} % / ${fmt(chats.floor, 2)} % = ${fmt(chats.ratio, 2)}× (target <= ${TARGET.floor}×); its minutes ${fmt(chats.low, 2)}–${fmt(chats.high, 2)}× (target <= ${TARGET.floorMinute}×)`);
console.log(`  CPU ours / the engine alone, the chats silent (${silent.n} minutes): ${fmt(silent.ours, 2)} % / ${fmt(silent.floor, 2)} % = ${fmt(silent.ratio, 2)}× (target <= ${TARGET.silent}×); its minutes ${fmt(silent.low, 2)}–${fmt(silent.high, 2)}×`);
console.log(`  busiest minute: ${fmt(Math.max(...o.minutes.map((m) => m.all)), 2)} % of a core (target <= ${TARGET.minute} %)`);
