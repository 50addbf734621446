// The idle program in the real window: CPU (all of its processes: the back end, the web view's
// processes, the shells) and memory (PSS) with 0, 10 and 40 terminals sitting at a prompt, two per
// workspace like a heavy user's, first with one workspace on screen, then with every terminal hidden
// behind Home, and once more after each workspace was shown once; and a command that runs and
// prints nothing (`sleep`) in two workspaces, with their working marks on screen, beside the same
// window at its prompts; and the engine's own figure for 40 terminals that have shown, the same
// terminals shown and hidden again by xterm.js alone in an empty WebKitGTK window (floor.js). Each
// figure is printed with its target.
import { tid, waitFor } from "../../e2e/lib/app.js";
import { describeSettings } from "../fresh-home/blank.js";
import { OPTIONS_READ } from "../flood/floor.js";
import { visitedFloor } from "./floor.js";
import { inLaterStart } from "./later-start.js";
import { busiestThreads, cpuSeconds, distinctMb, engineSettings, isWebProcess, privateParts, pssMb, sleep, threadTotals, tree } from "./procs.js";

const COUNTS = [0, 10, 40];
// Long enough for hidden terminals to have given their renderers back, the focused cursor to have
// stopped blinking and start-up work to end.
const SETTLE_MS = 25_000;
const MEASURE_MS = 30_000;

// From this long after 40 terminals' prompts came, the window is to be as idle as when it settled.
const SETTLING_MS = 8_000;

const TARGET = { cpu: 1, pss40: 400, visited40: 300, perHidden: 6, freshHome: 250, running: 5, visitedOverFloor: 5 };

// CPU in percent of one core over the window, per process so an exited one still counts up to its end.
async function measure(root) {
  const before = new Map(tree(root).map((p) => [p, cpuSeconds(p)]));
  const threadsBefore = threadTotals(root);
  const start = performance.now();
  await sleep(MEASURE_MS);
  const seconds = (performance.now() - start) / 1000;
  const threads = busiestThreads(threadsBefore, threadTotals(root), seconds);
  const pids = tree(root);
  let used = 0;
  let web = 0;
  for (const p of pids) {
    const d = Math.max(0, cpuSeconds(p) - (before.get(p) ?? 0));
    used += d;
    if (isWebProcess(p)) web += d;
  }
  const pct = (t) => (t / seconds) * 100;
  return {
    cpu: pct(used),
    webCpu: pct(web),
    pss: pids.reduce((s, p) => s + pssMb(p), 0),
    distinct: distinctMb(pids),
    webDistinct: distinctMb(pids.filter(isWebProcess)),
    webPss: pids.filter(isWebProcess).reduce((s, p) => s + pssMb(p), 0),
    jsHeap: pids.filter(isWebProcess).reduce((s, p) => s + privateParts(p).jsHeap, 0),
    threads,
  };
}

// Opens n terminals; answers their sessions.
async function openTerminals(app, n, dir) {
  const sessions = [];
  await app.freshHome();
  for (let w = 0; w < n / 2; w++) {
    const made = await app.invoke("workspace_create", { name: `Idle ${w + 1}`, agent: "shell", color: "#6b8afd", cwd: dir, worktree: null });
    if (!made.ok) throw new Error(`workspace_create: ${made.error}`);
    for (let k = 0; k < 2; k++) sessions.push({ id: `idle-${w}-${k}`, workspaceId: made.value.id, createdAt: Date.now() + sessions.length });
  }
  // The page restores its sessions at start: every terminal is made, those of the first workspace on screen.
  await app.reloadOnSessions(sessions);
  await waitFor(
    () => app.script("return arguments[0].every((id) => (window.__caldrowTerminalText(id) ?? '').trim() !== '')", sessions.map((s) => s.id)),
    `${n} shells' prompts`,
    300_000,
    500,
  );
  await app.element(tid("session-view", `[data-session-id="${sessions[0].id}"][data-shown=true]`));
  return sessions;
}

const fmt = (n, d = 1) => n.toFixed(d);
// Beside PSS, the pages counted once: the figure to compare runs by, as it doesn't swing with the
// other programs running (procs.js, distinctMb).
const pagesOnce = (r) => (r.distinct === null ? "" : `; ${fmt(r.distinct, 0)} MB of pages counted once`);
// Where the time went: the busiest threads, so a figure over its target names what keeps waking.
const line = (label, r) => {
  console.log(`  ${label}: CPU ${fmt(r.cpu, 2)} % of a core (web process ${fmt(r.webCpu, 2)} %), PSS ${fmt(r.pss, 0)} MB (web process ${fmt(r.webPss, 0)} MB, of it ${fmt(r.jsHeap, 0)} MB JavaScript heap${pagesOnce(r)})`);
  for (const t of r.threads) console.log(`      ${t}`);
};

// What the engine alone is to make again of the first workspace on screen: its terminals' grid and
// options, their places, and the window's size and engine settings.
async function layoutOf(app, sessions) {
  const read = await app.script(
    `const [ids, keys] = arguments;
     const terms = ids.map((id) => window.__caldrowTerminal(id));
     return {
       terminal: { options: Object.fromEntries(keys.map((key) => [key, terms[0].options[key]])), cols: terms[0].cols, rows: terms[0].rows },
       places: terms.map((t) => { const r = t.element.getBoundingClientRect(); return { x: r.left, y: r.top, width: r.width, height: r.height }; }),
       size: { width: window.innerWidth, height: window.innerHeight },
     };`,
    sessions.slice(0, 2).map((s) => s.id),
    OPTIONS_READ,
  );
  return { ...read, count: sessions.length, settings: engineSettings(app.pid) };
}

const results = {};
let layout = null;
for (const n of COUNTS) {
  await inLaterStart(async (app, dir) => {
    const sessions = n > 0 ? await openTerminals(app, n, dir) : [];
    console.log(`${n} terminals:`);
    if (n === 40) {
      await sleep(SETTLING_MS);
      line(`${SETTLING_MS / 1000}–${(SETTLING_MS + MEASURE_MS) / 1000} s after the prompts`, (results["40 settling"] = await measure(app.pid)));
    }
    if (n > 0) {
      if (n !== 40) await sleep(SETTLE_MS);
      line("one workspace on screen", (results[`${n} shown`] = await measure(app.pid)));
      if (n === 40) layout = await layoutOf(app, sessions);
      await app.click(tid("home-button"));
      await app.element(tid("home"));
    }
    await sleep(SETTLE_MS);
    line(n > 0 ? "all hidden (Home)" : "fresh Home", (results[`${n} hidden`] = await measure(app.pid)));
    if (n === 40) {
      // Each workspace shown once, then all hidden again: what a terminal that has shown still
      // holds once its renderer is handed back.
      for (const workspaceId of new Set(sessions.map((s) => s.workspaceId))) {
        await app.click(tid("home-row", `[data-workspace-id="${workspaceId}"]`));
        for (const s of sessions.filter((x) => x.workspaceId === workspaceId)) await app.element(tid("session-view", `[data-session-id="${s.id}"][data-shown=true]`));
        await app.click(tid("home-button"));
        await app.element(tid("home"));
      }
      await sleep(SETTLE_MS);
      line("every workspace shown once, all hidden again (Home)", (results["40 visited"] = await measure(app.pid)));
    }
  });
}

// The same 40 terminals by the engine alone, measured as the program is 25 s after the last pair
// went behind, at the end of a measuring window.
const floor = await visitedFloor(layout.settings, layout.size, layout, SETTLE_MS + MEASURE_MS);
console.log(`the engine alone, the same 40 terminals (two at a time in the places of the program's, drawn by WebGL; an empty WebKitGTK window of ${layout.size.width}x${layout.size.height}, ${describeSettings(layout.settings)}):`);
console.log(`  every terminal behind, the first pair having shown: PSS ${fmt(floor.hidden.pss, 0)} MB${pagesOnce(floor.hidden)}`);
console.log(`  each pair shown once, all behind again: PSS ${fmt(floor.visited.pss, 0)} MB${pagesOnce(floor.visited)}`);

// A command running in the first terminal of two workspaces, the first of them on screen.
await inLaterStart(async (app, dir) => {
  const sessions = await openTerminals(app, 4, dir);
  console.log("a running command:");
  await sleep(SETTLE_MS);
  line("4 terminals at their prompts", (results["prompts"] = await measure(app.pid)));
  for (const s of [sessions[0], sessions[2]]) {
    const typed = await app.invoke("pty_write", { id: s.id, data: "sleep 600\r" });
    if (!typed.ok) throw new Error(`pty_write: ${typed.error}`);
  }
  await app.count(`.state-mark.is-working`, 1);
  await waitFor(() => app.script(`return document.querySelectorAll(".quiet-wstab.is-working, .is-working .state-dot").length > 0`), "the working marks");
  await sleep(5_000);
  line("`sleep` in 2 of them", (results["running"] = await measure(app.pid)));
});

const worst40 = Math.max(results["40 shown"].cpu, results["40 hidden"].cpu);
// Beyond the first ten: the renderer of the workspace on screen and the page's code are in both.
const perTerminal = (key) => (results["40 shown"][key] - results["10 shown"][key]) / 30;
const perHidden = perTerminal("pss");
console.log("against the targets:");
console.log(`  idle CPU with 40 terminals: ${fmt(worst40, 2)} % of a core (target < ${TARGET.cpu} %)`);
console.log(`  idle CPU ${SETTLING_MS / 1000}–${(SETTLING_MS + MEASURE_MS) / 1000} s after 40 terminals' prompts: ${fmt(results["40 settling"].cpu, 2)} % of a core (target < ${TARGET.cpu} %)`);
console.log(`  PSS with 40 terminals: ${fmt(Math.max(results["40 shown"].pss, results["40 hidden"].pss), 0)} MB (target <= ${TARGET.pss40} MB${pagesOnce(results["40 hidden"])})`);
console.log(`  PSS per hidden terminal (the 11th to the 40th): ${fmt(perHidden, 1)} MB (target < ${TARGET.perHidden} MB${results["40 shown"].distinct === null ? "" : `; ${fmt(perTerminal("distinct"), 1)} MB of pages counted once`})`);
console.log(`  PSS with 40 terminals once each workspace has shown, all hidden again: ${fmt(results["40 visited"].pss, 0)} MB (target <= ${TARGET.visited40} MB${pagesOnce(results["40 visited"])}; the engine alone ${fmt(floor.visited.pss, 0)} MB${pagesOnce(floor.visited)})`);
// The first workspace's two terminals had shown before.
const addedOnce = (before, after) => `${fmt((after.pss - before.pss) / 38, 2)} MB${after.distinct === null ? "" : `; ${fmt((after.distinct - before.distinct) / 38, 2)} MB of pages counted once`}`;
console.log(`  PSS a terminal adds once it has shown and hidden again: ${addedOnce(results["40 hidden"], results["40 visited"])} (the engine alone: ${addedOnce(floor.hidden, floor.visited)})`);
// Pages counted once don't move with other programs sharing the libraries. The engine alone has no
// back end and no shells: what ours holds beside its web processes is told apart.
if (results["40 visited"].distinct !== null && floor.visited.distinct !== null) {
  const ours = results["40 visited"].distinct - results["40 hidden"].distinct;
  const engine = floor.visited.distinct - floor.hidden.distinct;
  const apart = (m) => `${fmt(m.distinct, 0)} MB, of them ${fmt(m.webDistinct, 0)} MB the web process's and ${fmt(m.distinct - m.webDistinct, 0)} MB the rest`;
  console.log(`  pages counted once that showing each workspace once adds: ours ${fmt(ours, 1)} MB, the engine alone ${fmt(engine, 1)} MB (target: ours <= the engine's + ${TARGET.visitedOverFloor} MB); then ours ${apart(results["40 visited"])} (back end, network process, shells), the engine alone ${apart(floor.visited)} (its window's and network processes)`);
}
console.log(`  CPU while a command runs and prints nothing: ${fmt(results["running"].cpu, 2)} % of a core (target < ${TARGET.running} %; at the prompts ${fmt(results["prompts"].cpu, 2)} %)`);
console.log(`  PSS on a fresh Home: ${fmt(results["0 hidden"].pss, 0)} MB (target <= ${TARGET.freshHome} MB${pagesOnce(results["0 hidden"])})`);
