// Memory over a soak in the real window: four terminals keep printing while, round after round,
// a workspace is made through the new-workspace dialog, given two terminals, one of them closed,
// and the workspace deleted from Home. Each process's memory (USS, and its part backed by no file) is
// sampled every round; the slope is printed per process next to its target, and again after the
// work stops and the page settles. Then an empty WebKitGTK window with the same engine settings does
// the same work at the same pace with xterm.js alone (floor.html): the engine's own figure, beside.
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { startApp, tid, waitFor } from "../../e2e/lib/app.js";
import { anonymousMb, engineSettings, isWebProcess, sleep, tree, ussMb, webParts } from "../idle/procs.js";
import { describeSettings, openBlank } from "../fresh-home/blank.js";
import { OPTIONS_READ } from "../flood/floor.js";

const SOAK_MS = 5 * 60_000;
const SETTLE_MS = 60_000;
const TARGET_SLOPE = 2; // MB per minute, per process
const PRINTERS = 4;
const PRINT = "while :; do seq 1 300; sleep 0.3; done\r";
// The floor page fills its printers' scrollback and starts its rounds this long after it loads.
const FLOOR_START_MS = 15_000;

function sample(root) {
  const web = tree(root).filter(isWebProcess);
  const sum = (figure) => web.reduce((s, p) => s + figure(p), 0);
  return {
    at: performance.now(),
    backEnd: ussMb(root),
    backEndAnonymous: anonymousMb(root),
    web: sum(ussMb),
    webAnonymous: sum(anonymousMb),
  };
}

// Where the web process's private memory lies (webParts, read at the start, the end of the work
// and after settling): what the growth went to.
function growth(from, to) {
  const mb = (key) => `${to[key] - from[key] >= 0 ? "+" : ""}${(to[key] - from[key]).toFixed(0)} MB`;
  return `main thread's malloc heap ${mb("heap")}, JavaScript heap ${mb("jsHeap")}, other anonymous memory (other threads' malloc arenas, WebKit's allocator, JIT code) ${mb("anonymous")}, mapped files ${mb("files")}`;
}

// Weak references to each round's emulators and their elements: once the rounds' workspaces are
// deleted nothing of the page may hold them. An emulator holds its buffer, its renderer and its
// element's tree, the largest things a round makes. Those of the last rounds may be alive only
// because the collector has not run since; one alive from early on is held.
const WATCH_TERMINALS = `
  const [ids, round] = arguments;
  window.__soakWatched ??= [];
  for (const id of ids) {
    const term = window.__caldrowTerminal(id);
    if (term) window.__soakWatched.push({ round, term: new WeakRef(term), element: term.element ? new WeakRef(term.element) : null });
  }`;
const KEPT_TERMINALS = `
  const watched = window.__soakWatched ?? [];
  const alive = watched.filter((w) => w.term.deref());
  return { made: watched.length, terminals: alive.length, elements: watched.filter((w) => w.element?.deref()).length, rounds: [...new Set(alive.map((w) => w.round))] };`;

// Least-squares slope in MB per minute.
function slope(samples, key) {
  const n = samples.length;
  const xs = samples.map((s) => s.at / 60_000);
  const ys = samples.map((s) => s[key]);
  const mx = xs.reduce((a, b) => a + b, 0) / n;
  const my = ys.reduce((a, b) => a + b, 0) / n;
  let num = 0;
  let den = 0;
  for (let i = 0; i < n; i++) {
    num += (xs[i] - mx) * (ys[i] - my);
    den += (xs[i] - mx) ** 2;
  }
  return den > 0 ? num / den : 0;
}

// "<figure> a -> b MB, slope, per round; after settling" for one figure of the samples.
function slopeLine(samples, after, rounds, key, figure) {
  const first = samples[0];
  const last = samples[samples.length - 1];
  // Rounds go faster or slower with the machine's load, and each adds its own memory: per round
  // compares runs that managed different numbers of rounds.
  const perRound = rounds ? (last[key] - first[key]) / rounds : 0;
  return `${figure ? `${figure} ` : ""}${first[key].toFixed(0)} -> ${last[key].toFixed(0)} MB, slope ${slope(samples, key).toFixed(2)} MB/min (target < ${TARGET_SLOPE} MB/min), ${perRound.toFixed(1)} MB per round; ${(SETTLE_MS / 1000).toFixed(0)} s after the work stopped: ${after[key].toFixed(0)} MB (target: back near ${first[key].toFixed(0)} MB)`;
}

// The soak's rounds done by floor.html in an empty WebKitGTK window, one every `roundMs`, its
// terminals those of `terminal` (the grid and options of the program's printers), sampled as the
// program was.
async function floorRun(settings, terminal, roundMs) {
  const page = pathToFileURL(path.join(path.dirname(fileURLToPath(import.meta.url)), "floor.html"));
  const rounds = Math.floor(SOAK_MS / roundMs);
  page.search = new URLSearchParams({ terminal: JSON.stringify(terminal), round: String(Math.round(roundMs)), start: String(FLOOR_START_MS), soak: String(rounds * roundMs) }).toString();
  const blank = await openBlank(settings, page.href);
  try {
    // Without the module (bench/soak/run builds it) the floor would not collect as the page does.
    const maps = () => fs.readFileSync(`/proc/${blank.web}/maps`, "utf8");
    await waitFor(() => maps().includes("libfloor-collector.so"), "the floor's web process to load the collector");
    // The page's clock starts at its load, after its process appeared: a round's margin.
    await sleep(FLOOR_START_MS + roundMs / 2);
    const samples = [sample(blank.pid)];
    for (let k = 0; k < rounds; k++) {
      await sleep(roundMs);
      samples.push(sample(blank.pid));
    }
    await sleep(SETTLE_MS);
    return { samples, after: sample(blank.pid), rounds };
  } finally {
    await blank.close();
  }
}

const home = fs.mkdtempSync(path.join(os.tmpdir(), "caldrow-bench-soak-"));
const folder = path.join(home, "round");
fs.mkdirSync(folder);
const app = await startApp();
const sessionIds = async () => Promise.all((await app.all(tid("block"))).map((b) => b.getAttribute("data-session-id")));
try {
  await app.freshHome();
  const made = await app.invoke("workspace_create", { name: "Printers", agent: "shell", color: "#6b8afd", cwd: home, worktree: null });
  if (!made.ok) throw new Error(`workspace_create: ${made.error}`);
  const printers = Array.from({ length: PRINTERS }, (_, k) => ({ id: `soak-print-${k}`, workspaceId: made.value.id, createdAt: Date.now() + k }));
  await app.reloadOnSessions(printers);
  const ids = printers.map((p) => p.id);
  await waitFor(() => app.script("return arguments[0].every((id) => (window.__caldrowTerminalText(id) ?? '').trim() !== '')", ids), "the printers' prompts");
  for (const id of ids) await app.invoke("pty_write", { id, data: PRINT });
  // The printers' scrollback fills within seconds and then holds its size: memory the terminals
  // are meant to keep, measured before the start, not counted as growth.
  await waitFor(
    () => app.script("return arguments[0].every((id) => { const t = window.__caldrowTerminal(id); return !!t && t.buffer.active.length >= t.options.scrollback; })", ids),
    "the printers' scrollback to fill",
  );

  const terminal = await app.script(
    "const [id, keys] = arguments; const term = window.__caldrowTerminal(id); return { options: Object.fromEntries(keys.map((key) => [key, term.options[key]])), cols: term.cols, rows: term.rows };",
    ids[0],
    OPTIONS_READ,
  );
  const partsAtStart = webParts(app.pid);
  const samples = [sample(app.pid)];
  const start = performance.now();
  let rounds = 0;
  while (performance.now() - start < SOAK_MS) {
    await app.click(tid("home-button"));
    await app.click(tid("home-new-workspace"));
    await app.element(tid("new-workspace-dialog"));
    await app.type(tid("nw-folder"), folder);
    await waitFor(async () => /Folder found/.test(await (await app.element(tid("nw-check"))).getText()), "the dialog to find the folder");
    await app.click(tid("nw-agent-shell"));
    await app.click(tid("nw-create"));
    await app.count(tid("new-workspace-dialog"), 0);
    const workspaceId = await (await app.element(tid("stage"))).getAttribute("data-workspace-id");
    await app.click(tid("stage-new-terminal"));
    await app.count(tid("block"), 1);
    await app.click(tid("stage-new-session"));
    await app.click(tid("menu-new-terminal"));
    await app.count(tid("block"), 2);
    const shown = await sessionIds();
    await app.script(WATCH_TERMINALS, shown, rounds + 1);
    const [, second] = shown;
    await app.click(`${tid("block", `[data-session-id="${second}"]`)} ${tid("block-close")}`);
    await app.click(tid("confirm-ok"));
    await app.count(tid("block"), 1);
    await app.click(tid("home-button"));
    const row = tid("home-row", `[data-workspace-id="${workspaceId}"]`);
    await app.rightClick(row);
    await app.click(tid("menu-delete"));
    await app.click(tid("confirm-ok"));
    await app.count(row, 0);
    rounds++;
    samples.push(sample(app.pid));
  }
  const partsAtEnd = webParts(app.pid);
  for (const id of ids) await app.invoke("pty_write", { id, data: "\x03" });
  await sleep(SETTLE_MS);
  const after = sample(app.pid);
  const partsSettled = webParts(app.pid);

  const elapsed = performance.now() - start - SETTLE_MS;
  console.log(`soak: ${rounds} rounds in ${(elapsed / 60_000).toFixed(1)} min, ${PRINTERS} terminals printing`);
  const report = (key, figure) => slopeLine(samples, after, rounds, key, figure);
  for (const [key, label] of [["web", "web process"], ["backEnd", "back end"]]) {
    console.log(`  ${label}: ${report(key, "USS")}`);
    console.log(`    ${report(`${key}Anonymous`, "backed by no file:")}`);
  }
  console.log(`  web process growth by where it lies, over the work: ${growth(partsAtStart, partsAtEnd)}`);
  console.log(`    and after settling: ${growth(partsAtStart, partsSettled)}`);
  const kept = await app.script(KEPT_TERMINALS);
  const from = kept.rounds.length ? `, from rounds ${kept.rounds.join(", ")} of ${rounds}` : "";
  console.log(`  the rounds' emulators still alive after settling: ${kept.terminals} of ${kept.made}${from}, and ${kept.elements} of their elements (the page is to hold none)`);
  // The price of the full collections the page asks for after it lets a terminal or a chat go.
  const pause = await app.script("const t = performance.now(); window.__CALDROW_COLLECT__(); return performance.now() - t;");
  console.log(`  one full collection pauses the page ${pause.toFixed(0)} ms (asked for a moment after a close, at most every 15 s)`);
  const settings = engineSettings(app.pid);
  await app.stop();
  const floor = await floorRun(settings, terminal, elapsed / Math.max(rounds, 1));
  console.log(`  the engine alone (an empty WebKitGTK window, ${describeSettings(settings)}, doing the same rounds with xterm.js at the same pace, collecting as the page does):`);
  console.log(`    web process USS ${slopeLine(floor.samples, floor.after, floor.rounds, "web", "")}`);
  console.log(`      backed by no file: ${slopeLine(floor.samples, floor.after, floor.rounds, "webAnonymous", "")}`);
} finally {
  await app.stop();
  fs.rmSync(home, { recursive: true, force: true });
}
