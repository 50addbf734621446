// A flood in the real window: ten terminals (two on screen, eight in workspaces behind) print 6 MB
// each at once, while the page asks the back end for the workspace list over and over as the
// sidebar does. Prints how long those calls took meanwhile (the window must stay responsive while
// output pours in), beside how long a turn of the page's own loop took just as often (a timer of
// no delay: the terminals' parsing holds the loop, and any call through the bridge waits on it), and
// the memory of every process of the program (PSS) before the flood and 20 s after it, with the
// targets, and where the web process's own memory lies. Then the same flood once more with the
// terminals' canvases hidden: the engine then composites no WebGL layer after a frame the terminals
// drew, which under software GL holds the page's loop for 20-50 ms a frame (the terminal on screen
// draws at most ten frames a second while output streams, and each still costs that); the two p99s
// side by side show the engine's share. Last, the memory's floor in the same run: the same terminals
// flooded the same way by the engine alone (floor.js), beside the program's figures.
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { startApp, tid, waitFor } from "../../e2e/lib/app.js";
import { busiestThreads, engineSettings, sleep, threadTotals, treePss, webParts } from "../idle/procs.js";
import { describeSettings } from "../fresh-home/blank.js";
import { BACK_END_FLOW } from "../terminal-view/pour.js";
import { OPTIONS_READ, floodFloor } from "./floor.js";

const TERMINALS = 10;
const BYTES = 6_000_000;
const AFTER_MS = 20_000;
const SETTLE_MS = 10_000;
const TARGET = { p99: 50, pss: 1.2 };

// Lines of a build log, `total` bytes with "\n" ends; answers the text and its line count.
function makeText(total) {
  let text = "";
  let lines = 0;
  for (let n = 0; text.length < total; n++, lines++) text += `${String(n).padStart(7, "0")} compiling src/module_${n % 97}.cpp -O2 [${n % 100}%] ok\n`;
  return { text: text.slice(0, total - 1) + "\n", lines };
}

// The web process's private memory by where it lies (procs.js, webParts), in MB.
const PARTS = [["heap", "malloc heap"], ["jsHeap", "JavaScript heap"], ["anonymous", "other anonymous"], ["files", "files"]];
const describeParts = (parts) => PARTS.map(([key, label]) => `${label} ${fmt(parts[key])}`).join(", ");
const signed = (n) => `${n >= 0 ? "+" : ""}${fmt(n)}`;

// Counts every session's output and times workspace_list calls made one after another, each
// followed by a timer of no delay, until each session has shown `expected` bytes; answers the
// milliseconds of both.
const FLOOD = `
  const [ids, expected, done] = arguments;
  const seen = new Map(ids.map((id) => [id, 0]));
  const off = window.__CALDROW__.listen("pty-data", (p) => {
    if (!seen.has(p.id)) return;
    const d = p.data;
    seen.set(p.id, seen.get(p.id) + (d.length / 4) * 3 - (d.endsWith("==") ? 2 : d.endsWith("=") ? 1 : 0));
  });
  window.__floodCounting = true;
  const finished = () => [...seen.values()].every((n) => n >= expected);
  const calls = [];
  const turns = [];
  const start = performance.now();
  (async () => {
    while (!finished()) {
      let t = performance.now();
      await window.__CALDROW__.invoke("workspace_list", {});
      calls.push(performance.now() - t);
      await new Promise((r) => setTimeout(r, 10));
      t = performance.now();
      await new Promise((r) => setTimeout(r, 0));
      turns.push(performance.now() - t);
      await new Promise((r) => setTimeout(r, 10));
    }
    off();
    delete window.__floodCounting;
    done({ calls, turns, ms: performance.now() - start });
  })();`;

// Every terminal prints the file at once (the `cat` typed into each); answers FLOOD's figures.
// The asynchronous script and the next commands run side by side: output typed for before its
// listener is up would never be counted, and the flood would wait for it for ever.
async function flood(ids) {
  const measured = app.driver.executeAsyncScript(FLOOD, ids, BYTES + lines);
  await waitFor(() => app.script("return window.__floodCounting === true"), "the flood's count to start", 10_000, 10);
  for (const id of ids) {
    const typed = await app.invoke("pty_write", { id, data: `cat '${file}'\r` });
    if (!typed.ok) throw new Error(`pty_write: ${typed.error}`);
  }
  return measured;
}

const pct = (xs, p) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor(p * s.length))];
};
const fmt = (n, d = 0) => n.toFixed(d);
// With some 150 samples a run's p99 is its second longest: how many reached the target says more.
const spread = (xs) =>
  `${xs.length}: p50 ${fmt(pct(xs, 0.5), 1)} ms, p99 ${fmt(pct(xs, 0.99), 1)} ms, max ${fmt(Math.max(...xs), 1)} ms, ${xs.filter((x) => x >= TARGET.p99).length} at ${TARGET.p99} ms or more`;

const dir = fs.mkdtempSync(path.join(os.tmpdir(), "caldrow-bench-flood-"));
const { text, lines } = makeText(BYTES);
const file = path.join(dir, "flood.txt");
fs.writeFileSync(file, text);
const app = await startApp();
try {
  await app.driver.manage().setTimeouts({ script: 600_000 });
  await app.freshHome();
  const sessions = [];
  for (let w = 0; w < TERMINALS / 2; w++) {
    const made = await app.invoke("workspace_create", { name: `Flood ${w + 1}`, agent: "shell", color: "#6b8afd", cwd: dir, worktree: null });
    if (!made.ok) throw new Error(`workspace_create: ${made.error}`);
    for (let k = 0; k < 2; k++) sessions.push({ id: `flood-${w}-${k}`, workspaceId: made.value.id, createdAt: Date.now() + sessions.length });
  }
  await app.reloadOnSessions(sessions);
  const ids = sessions.map((s) => s.id);
  await waitFor(() => app.script("return arguments[0].every((id) => (window.__caldrowTerminalText(id) ?? '').trim() !== '')", ids), "the shells' prompts", 120_000, 200);
  await app.element(tid("session-view", `[data-session-id="${ids[0]}"][data-shown=true]`));
  await sleep(SETTLE_MS);
  const before = treePss(app.pid);
  const partsBefore = webParts(app.pid);

  const threads = threadTotals(app.pid);
  const { calls, turns, ms } = await flood(ids);
  const busiest = busiestThreads(threads, threadTotals(app.pid), ms / 1000, 5);
  const during = treePss(app.pid);
  await sleep(AFTER_MS);
  const after = treePss(app.pid);
  const partsAfter = webParts(app.pid);
  // What the terminals now rightly hold: every line of their buffers (scrollback included) is a
  // typed array of 12 bytes per cell in the emulator.
  const held = await app.script(
    `return arguments[0].reduce((sum, id) => {
       const term = window.__caldrowTerminal(id);
       return sum + (term ? term.buffer.normal.length * term.cols * 12 : 0);
     }, 0) / 1e6`,
    ids,
  );
  // Each terminal as the floor makes it again: its grid, its options, whether it was opened.
  const terminals = await app.script(
    `const [ids, keys] = arguments;
     return ids.map((id) => {
       const term = window.__caldrowTerminal(id);
       return { options: Object.fromEntries(keys.map((key) => [key, term.options[key]])), cols: term.cols, rows: term.rows, opened: !!term.element };
     });`,
    ids,
    OPTIONS_READ,
  );

  console.log(`flood, ${TERMINALS} terminals x ${BYTES / 1e6} MB at once: ${fmt(ms)} ms, ${fmt((TERMINALS * BYTES) / 1e6 / (ms / 1000), 1)} MB/s in all`);
  console.log(`  busiest threads: ${busiest.join("; ")}`);
  console.log(`  workspace_list meanwhile, ${spread(calls)} (target p99 < ${TARGET.p99} ms)`);
  console.log(`  a turn of the page's loop meanwhile (a timer of no delay), ${spread(turns)}`);
  console.log(`  PSS before ${fmt(before.all)} MB (web process ${fmt(before.web)}), at the end ${fmt(during.all)} MB (web ${fmt(during.web)}), ${AFTER_MS / 1000} s after ${fmt(after.all)} MB (web ${fmt(after.web)})`);
  console.log(`  web process before: ${describeParts(partsBefore)}; ${AFTER_MS / 1000} s after: ${describeParts(partsAfter)}`);
  console.log(`  the terminals' buffers now hold ${fmt(held)} MB of cells (their scrollback, kept by design)`);
  console.log(`  PSS ${AFTER_MS / 1000} s after / before: ${fmt(after.all / before.all, 2)}x (target <= ${TARGET.pss}x)`);

  // The engine's share: the terminals draw as before, but no canvas of theirs is on screen.
  await app.script(
    `const style = document.createElement("style");
     style.textContent = ".xterm-screen canvas { visibility: hidden !important; }";
     document.head.append(style);`,
  );
  const unseen = await flood(ids);
  console.log(`  the same flood again with the terminals' canvases hidden (the engine composites no WebGL layer): ${fmt(unseen.ms)} ms`);
  console.log(`    workspace_list, ${spread(unseen.calls)}; a turn of the loop, ${spread(unseen.turns)}`);

  // The floor, once the program is gone: the machine then runs the one or the other.
  const settings = engineSettings(app.pid);
  await app.stop();
  const floor = await floodFloor(settings, terminals, Buffer.from(text.replaceAll("\n", "\r\n")), { settleMs: SETTLE_MS, afterMs: AFTER_MS });
  const opened = terminals.filter((t) => t.opened).length;
  console.log(
    `  the engine alone in the same run: an empty WebKitGTK window (${describeSettings(settings)}), ${TERMINALS} xterm.js terminals of the same grids and options ` +
      `(${opened} opened on screen${floor.drawnByWebgl ? ", drawn by WebGL with the page's atlas cap" : ", drawing without WebGL"} and the page's font faces (loaded: ${floor.faces.join(", ") || "none"}), ${TERMINALS - opened} never opened), the same ${BYTES / 1e6} MB written into each at once ` +
      `in ${BACK_END_FLOW.chunk / 1024} KiB chunks with the back end's flow control: ${fmt(floor.ms)} ms`,
  );
  console.log(`    PSS before ${fmt(floor.before.all)} MB (web process ${fmt(floor.before.web)}), ${AFTER_MS / 1000} s after ${fmt(floor.after.all)} MB (web ${fmt(floor.after.web)})`);
  console.log(`    web process before: ${describeParts(floor.partsBefore)}; ${AFTER_MS / 1000} s after: ${describeParts(floor.partsAfter)}`);
  console.log(`    its terminals' buffers hold ${fmt(floor.heldMb)} MB of cells`);
  const grew = (from, to) => to.all - from.all;
  const growth = (from, to) =>
    `${fmt(to.all / from.all, 2)}x (${signed(grew(from, to))} MB: web process ${signed(to.web - from.web)} MB, the other processes ${signed(to.all - to.web - (from.all - from.web))} MB)`;
  console.log(`  PSS ${AFTER_MS / 1000} s after / before, side by side: ours ${growth(before, after)}, the engine alone ${growth(floor.before, floor.after)}`);
  const share = (mb, total) => `${fmt((100 * mb) / total)} %`;
  console.log(
    `    of that growth the emulator's buffers are ${fmt(held)} MB of cells in ours (${share(held, grew(before, after))}), ${fmt(floor.heldMb)} MB in the engine alone (${share(floor.heldMb, grew(floor.before, floor.after))})`,
  );
  const partGrowth = ([key, label]) =>
    `${label} ${signed(partsAfter[key] - partsBefore[key])} MB against ${signed(floor.partsAfter[key] - floor.partsBefore[key])} MB`;
  console.log(`    web process growth by where it lies, ours against the engine alone: ${PARTS.map(partGrowth).join(", ")}`);
} finally {
  await app.stop();
  fs.rmSync(dir, { recursive: true, force: true });
}
