// The terminal view in the real window: time to show 50 MB of `cat` output through the whole
// path (pseudo-terminal, reader thread, "pty-data" events over the bridge, the page's terminal bus,
// xterm.js in the session's view, acknowledgements back to the back end), next to the same view's
// xterm.js writing the same bytes inside the page alone, and to other terminals showing the same
// `cat` on the same display.
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { startApp, tid, waitFor } from "../../e2e/lib/app.js";
import { busiestThreads, threadTotals } from "../idle/procs.js";
import { PEERS, catInPeer } from "./peers.js";
import { BACK_END_FLOW, pour } from "./pour.js";

const TOTAL = 50 * 1024 * 1024;
const WARM_UP = 5 * 1024 * 1024;
const SESSION = "bench-terminal-view";
// Rounds in turns, each in a fresh view, with the best of each side compared: other work on a
// loaded machine comes and goes in bursts longer than one run.
const ROUNDS = 3;

// Deterministic text like a build log (ASCII, some coloured words), `total` bytes with "\n" line
// ends. Runs in Node for the file and in the page for the reference, from this one source.
function makeText(total) {
  const words = ["compiling", "src/terminal/view.cpp", "warning:", "unused", "variable", "ok", "linking",
    "caldrow_core", "test", "passed", "0x7ffd3a2c", "[100%]", "=>", "done", "module", "build/", "-O2"];
  let seed = 20240611;
  const next = (n) => {
    seed = (Math.imul(seed, 1103515245) + 12345) >>> 0;
    return (seed >>> 8) % n;
  };
  const lines = [];
  let size = 0;
  for (let n = 0; size < total; n++) {
    const parts = [String(n).padStart(7, "0")];
    const count = 2 + next(12);
    for (let i = 0; i < count; i++) {
      const w = words[next(words.length)];
      parts.push(next(9) === 0 ? `\x1b[3${1 + next(6)}m${w}\x1b[0m` : w);
    }
    const line = parts.join(" ") + "\n";
    lines.push(line);
    size += line.length;
  }
  return lines.join("").slice(0, total);
}

// The in-page writer's bytes: the same as the terminal shows them (the terminal's line discipline
// turns "\n" into "\r\n"). Made before the writer runs, so that making them is not counted in its
// time or in the CPU its run used.
const PREPARE_ALONE = `
  const [total] = arguments;
  const makeText = ${makeText.toString()};
  window.__benchAloneBytes = new TextEncoder().encode(makeText(total).replaceAll("\\n", "\\r\\n"));`;

// The in-page writer: the prepared bytes fed as the back end feeds the view (pour.js), so neither
// side stalls the emulator more than the other; answers milliseconds.
const WRITE_ALONE = `
  const [id, flow, done] = arguments;
  const pour = ${pour.toString()};
  const term = window.__caldrowTerminal(id);
  const bytes = window.__benchAloneBytes;
  window.__benchAloneBytes = null;
  term.reset();
  term.write("", () => {
    const start = performance.now();
    pour(term, bytes, flow, () => done({ ms: performance.now() - start, bytes: bytes.length }));
  });`;

// Through the back end: from the command line that replaces the shell with cat until the emulator
// has processed everything before the exit notice; answers milliseconds. The page is not polled
// meanwhile, as the writer alone is not. Also answers how long the emulator, once output had begun,
// had nothing left to parse: the share of the gap to the writer alone spent waiting on the path
// (flow-control round trips) rather than on the emulator. Without \`parse\` the emulator is handed
// nothing and each chunk counts as parsed at once: what is left is the path's own cost.
const THROUGH_BACK_END = `
  const [id, command, parse, done] = arguments;
  const run = { bytes: 0, starvedMs: 0 };
  const term = window.__caldrowTerminal(id);
  const write = term.write;
  let unparsed = 0;
  let emptySince = null;
  term.write = !parse ? (data, callback) => callback?.() : function (data, callback) {
    if (unparsed === 0 && emptySince !== null) run.starvedMs += performance.now() - emptySince;
    unparsed += data.length;
    return write.call(this, data, () => {
      unparsed -= data.length;
      if (unparsed === 0) emptySince = performance.now();
      if (callback) callback();
    });
  };
  const offData = window.__CALDROW__.listen("pty-data", (p) => {
    const d = p.id === id ? p.data : "";
    run.bytes += (d.length / 4) * 3 - (d.endsWith("==") ? 2 : d.endsWith("=") ? 1 : 0);
  });
  const offExit = window.__CALDROW__.listen("pty-exit", (p) => {
    if (p.id !== id) return;
    term.write = write;
    term.write("", () => {
      const ms = performance.now() - start;
      offData();
      offExit();
      done({ ms, bytes: run.bytes, starvedMs: run.starvedMs });
    });
  });
  const start = performance.now();
  window.__CALDROW__.invoke("pty_write", { id, data: command });`;

// A run's result with the busiest threads of the app's processes meanwhile (by CPU, as a share of
// one core over the run): where the time went besides the emulator's parsing.
async function withThreads(app, run) {
  const before = threadTotals(app.pid);
  const result = await run();
  return { ...result, threads: busiestThreads(before, threadTotals(app.pid), result.ms / 1000, 5) };
}

function fmt(n, digits = 1) {
  return n.toFixed(digits);
}

// A fresh page whose stage shows one new terminal of the workspace, its shell at the prompt.
async function freshTerminal(app, id, workspaceId) {
  await app.reloadOnSessions([{ id, workspaceId }]);
  await app.element(tid("session-view", `[data-session-id="${id}"][data-shown=true]`));
  await waitFor(async () => ((await app.script("return window.__caldrowTerminalText(arguments[0])", id)) ?? "").trim(), "the shell's prompt");
  await app.frames(10);
  return app.script("const t = window.__caldrowTerminal(arguments[0]); return { cols: t.cols, rows: t.rows }", id);
}

const dir = fs.mkdtempSync(path.join(os.tmpdir(), "caldrow-bench-terminal-"));
const file = path.join(dir, "output.txt");
fs.writeFileSync(file, makeText(TOTAL));
const app = await startApp();
try {
  await app.driver.manage().setTimeouts({ script: 600_000 });
  await app.freshHome();
  const created = await app.invoke("workspace_create", { name: "Bench", agent: "shell", color: "#6b8afd", cwd: dir, worktree: null });
  if (!created.ok) throw new Error(`workspace_create: ${created.error}`);
  const workspaceId = created.value.id;

  const mbps = (r) => r.bytes / 1e6 / (r.ms / 1000);
  // What a user compares: the file's bytes over the time to show them (the terminals' own figures
  // count the "\r" the line discipline adds as well).
  const fileMbps = (r) => TOTAL / 1e6 / (r.ms / 1000);
  const rounds = [];
  const peers = new Map(PEERS.map((p) => [p.name, []]));
  let renderer = "";
  let grid = null;
  for (let round = 1; round <= ROUNDS; round++) {
    const id = `${SESSION}-${round}`;
    grid = await freshTerminal(app, id, workspaceId);
    // Warm the emulator's code up, then clear the screen for the real runs.
    await app.script(PREPARE_ALONE, WARM_UP);
    await app.driver.executeAsyncScript(WRITE_ALONE, id, BACK_END_FLOW);
    await app.script("window.__caldrowTerminal(arguments[0]).reset()", id);
    renderer = await app.script(
      `return document.querySelector('[data-testid="terminal-' + arguments[0] + '"] canvas') ? "WebGL" : "DOM"`,
      id,
    );
    const viaBackEnd = await withThreads(app, () => app.driver.executeAsyncScript(THROUGH_BACK_END, id, `exec cat '${file}'\r`, true));
    await app.script(PREPARE_ALONE, TOTAL);
    const alone = await withThreads(app, () => app.driver.executeAsyncScript(WRITE_ALONE, id, BACK_END_FLOW));
    // The same writer once more: two runs of the same work, one after the other, differ by this
    // much on this machine at this moment, the spread any one round's ratio carries.
    await app.script(PREPARE_ALONE, TOTAL);
    const again = await app.driver.executeAsyncScript(WRITE_ALONE, id, BACK_END_FLOW);
    rounds.push({ viaBackEnd, alone, again });
    console.log(
      `  round ${round}: through the back end ${fmt(mbps(viaBackEnd))} MB/s (${viaBackEnd.bytes} bytes, ` +
        `emulator waiting for output ${fmt(viaBackEnd.starvedMs, 0)} ms), ` +
        `alone ${fmt(mbps(alone))} MB/s (${alone.bytes} bytes), ratio ${fmt(mbps(viaBackEnd) / mbps(alone), 2)}; ` +
        `alone again ${fmt(mbps(again))} MB/s, again / alone ${fmt(mbps(again) / mbps(alone), 2)}`,
    );
    // The peers on the same grid, in the same round, while this window sits idle.
    for (const peer of PEERS) {
      const result = await catInPeer(peer, file, grid.cols, grid.rows, dir);
      peers.get(peer.name).push(result);
      console.log(`  round ${round}: ${peer.name} ${result.ms !== undefined ? `${fmt(fileMbps(result))} MB/s of the file` : result.missing ?? result.failed}`);
    }
  }

  // The path alone once, in a view of its own: how much of the web process a megabyte costs on its
  // way to the emulator, which competes with the emulator's parsing and drawing.
  await freshTerminal(app, `${SESSION}-path`, workspaceId);
  const pathAlone = await withThreads(app, () =>
    app.driver.executeAsyncScript(THROUGH_BACK_END, `${SESSION}-path`, `exec cat '${file}'\r`, false),
  );

  const best = (side) => rounds.map((r) => r[side]).reduce((a, b) => (mbps(b) > mbps(a) ? b : a));
  const viaBackEnd = best("viaBackEnd");
  const alone = best("alone");
  console.log(`terminal view, ${TOTAL / 1024 / 1024} MiB of cat output (${renderer} renderer), best of ${ROUNDS} rounds each:`);
  console.log(
    `  through the back end: ${fmt(viaBackEnd.ms, 0)} ms, ${fmt(mbps(viaBackEnd))} MB/s ` +
      `(the emulator waited for output ${fmt(viaBackEnd.starvedMs, 0)} ms of it)`,
  );
  console.log(`  xterm.js alone in the page: ${fmt(alone.ms, 0)} ms, ${fmt(mbps(alone))} MB/s`);
  console.log(`  busiest threads through the back end: ${viaBackEnd.threads.join("; ")}`);
  console.log(`  busiest threads alone: ${alone.threads.join("; ")}`);
  console.log(`  the path alone, the emulator handed nothing: ${fmt(mbps(pathAlone))} MB/s; its busiest threads: ${pathAlone.threads.join("; ")}`);
  console.log(`  ratio (back end / alone): ${fmt(mbps(viaBackEnd) / mbps(alone), 2)} (target >= 0.95)`);
  // Each round's two sides ran one after the other in the same view: the worst round tells what a
  // user sees on a bad moment, where the best of each side can come from different rounds.
  const worst = Math.min(...rounds.map((r) => mbps(r.viaBackEnd) / mbps(r.alone)));
  console.log(`  worst round's ratio: ${fmt(worst, 2)} (target >= 0.95 every round)`);
  const spread = rounds.map((r) => mbps(r.again) / mbps(r.alone));
  console.log(`  the same writer twice in a round, again / alone: ${spread.map((x) => fmt(x, 2)).join(", ")} (the rounds' own spread)`);

  console.log(`cat of the ${TOTAL / 1024 / 1024} MiB file on a ${grid.cols}x${grid.rows} grid, the file's MB/s, best of ${ROUNDS} rounds each:`);
  console.log(`  the focused terminal here: ${fmt(fileMbps(viaBackEnd))} MB/s (its emulator alone: ${fmt(fileMbps(alone))} MB/s)`);
  for (const [name, results] of peers) {
    const timed = results.filter((r) => r.ms !== undefined);
    if (timed.length === 0) {
      console.log(`  ${name}: no figure (${results[0].missing ?? results[0].failed})`);
      continue;
    }
    const peerBest = timed.reduce((a, b) => (b.ms < a.ms ? b : a));
    const ratio = fileMbps(viaBackEnd) / fileMbps(peerBest);
    const target = name === "gnome-terminal" ? " (target >= 1)" : "";
    console.log(`  ${name}: ${fmt(fileMbps(peerBest))} MB/s; ours / ${name}: ${fmt(ratio, 2)}${target}`);
  }
} finally {
  await app.stop();
  fs.rmSync(dir, { recursive: true, force: true });
}
