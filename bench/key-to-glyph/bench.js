// A key press to its glyph on the screen: an X key event (XTest, as xdotool makes it) into a
// focused terminal running `cat`, until the screen (the X server's own pixels, so the web view's
// painting and compositing count) shows the glyph; ours next to xterm and gnome-terminal on the
// same display in the same run, each measured the same way. Once idle, once with two more
// terminals of the same program printing a line a second beside the one typed in.
import { execFileSync, spawn } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { startApp, tid, waitFor } from "../../e2e/lib/app.js";
import { PEERS, installed } from "../terminal-view/peers.js";
import { timeGlyphs, watchForWindow } from "../x-probe/x.js";

// The first key finds the row the glyphs land on; the other 25 are timed.
const KEYS = "zabcdefghijklmnopqrstuvwxy";
// Longer than a cursor's blink: its looks are learnt before each key.
const LEARN_MS = 1300;
const TARGET_P50_MS = 16;
const PRINT_LOOP = 'while :; do echo "line $((n+=1))"; sleep 1; done';
const SESSIONS = ["bench-key-typed", "bench-key-print-1", "bench-key-print-2"];

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const fmt = (n) => (n === undefined ? "-" : n.toFixed(1));

/** Nearest-rank percentiles of the timed keys; lost ones are counted apart. */
function summary(times) {
  const shown = times.filter((t) => t !== null).sort((a, b) => a - b);
  const rank = (p) => shown[Math.max(0, Math.ceil(p * shown.length) - 1)];
  return { p50: rank(0.5), p90: rank(0.9), p99: rank(0.99), lost: times.length - shown.length, count: times.length };
}

const describe = (s) => `p50 ${fmt(s.p50)} ms, p90 ${fmt(s.p90)}, p99 ${fmt(s.p99)}${s.lost ? `, ${s.lost} of ${s.count} keys never showed` : ""}`;

// ---- ours: three terminals on one workspace's stage, the first typed in

async function ourTerminals(app, dir) {
  await app.freshHome();
  const made = await app.invoke("workspace_create", { name: "Keys", agent: "shell", color: "#6b8afd", cwd: dir, worktree: null });
  if (!made.ok) throw new Error(`workspace_create: ${made.error}`);
  const workspaceId = made.value.id;
  await app.reloadOnSessions(SESSIONS.map((id) => ({ id, workspaceId })));
  for (const id of SESSIONS) {
    await app.element(tid("session-view", `[data-session-id="${id}"][data-shown=true]`));
    await waitFor(async () => ((await app.script("return window.__caldrowTerminalText(arguments[0])", id)) ?? "").trim(), "the shell's prompt");
  }
  const write = (id, data) => app.invoke("pty_write", { id, data });
  await write(SESSIONS[0], "clear; exec cat\r");
  await waitFor(async () => ((await app.script("return window.__caldrowTerminalText(arguments[0])", SESSIONS[0])) ?? "").trim() === "", "the typed terminal to clear");
  const win = app.windowId();
  execFileSync("xdotool", ["windowfocus", "--sync", win]);
  await app.click(tid(`terminal-${SESSIONS[0]}`));
  await waitFor(() => app.script("return document.activeElement?.classList.contains('xterm-helper-textarea') && document.hasFocus()"), "the typed terminal to take the keyboard");
  // The typed terminal's screen in the window's pixels (the web view fills the window below its menu bar).
  const [left, top, width, height, innerWidth, innerHeight] = await app.script(
    `const r = document.querySelector('[data-testid="terminal-' + arguments[0] + '"] .xterm-screen').getBoundingClientRect();
     return [r.left, r.top, r.width, r.height, window.innerWidth, window.innerHeight];`,
    SESSIONS[0],
  );
  const geometry = execFileSync("xdotool", ["getwindowgeometry", "--shell", win], { encoding: "utf8" });
  const size = (key) => Number(new RegExp(`^${key}=(\\d+)$`, "m").exec(geometry)[1]);
  const area = { x: size("WIDTH") - innerWidth + left, y: size("HEIGHT") - innerHeight + top, w: width, h: height };
  return {
    win,
    area,
    print: () => Promise.all(SESSIONS.slice(1).map((id) => write(id, `${PRINT_LOOP}\r`))),
    // The typed line erased (cat reads lines): the next round types on the same row afresh.
    next: () => write(SESSIONS[0], "\x15"),
  };
}

// Our page's own moments for each key typed in the terminal, in the wall clock the probe notes its
// presses in: the page's keydown, the echo's arrival, the emulator done parsing it, its frame drawn.
const TRACE = `
  const [id] = arguments;
  const term = window.__caldrowTerminal(id);
  const keys = (window.__benchKeys = []);
  const wall = () => performance.timeOrigin + performance.now();
  let key = null;
  window.addEventListener("keydown", (e) => {
    if (e.key.length !== 1) return;
    key = { key: e.key, keydown: wall(), echo: null, parsed: null, drawn: null };
    keys.push(key);
  }, true);
  // The echo is handed to the emulator as it arrives.
  const write = term.write;
  term.write = function (data, callback) {
    if (key && key.echo === null) key.echo = wall();
    return write.call(this, data, callback);
  };
  term.onWriteParsed(() => {
    if (key && key.echo !== null && key.parsed === null) key.parsed = wall();
  });
  // An echo drawn at once is drawn from within the parse's end, before the listener above hears it.
  term.onRender(() => {
    if (!key || key.echo === null || key.drawn !== null) return;
    key.parsed ??= wall();
    key.drawn = wall();
  });`;

const median = (xs) => {
  const s = xs.filter((x) => Number.isFinite(x)).sort((a, b) => a - b);
  return s.length ? s[Math.floor((s.length - 1) / 2)] : NaN;
};

/** Where ours' time went, median milliseconds of each step, from the probe's presses and the page's trace. */
function steps(keys, times, pressedAt, traced) {
  const rows = [];
  for (let i = 0; i < times.length; i++) {
    const t = traced.find((k) => k.key === keys[i + 1] && Math.abs(k.keydown - pressedAt[i]) < 3000);
    if (!t || times[i] === null) continue;
    rows.push({ key: t.keydown - pressedAt[i], echo: t.echo - t.keydown, parse: t.parsed - t.echo, draw: t.drawn - t.parsed, screen: pressedAt[i] + times[i] - t.drawn });
  }
  const m = (f) => median(rows.map((r) => r[f])).toFixed(1);
  return `press to the page's keydown ${m("key")} ms, keydown to the echo's arrival ${m("echo")}, to parsed ${m("parse")}, to its frame drawn ${m("draw")}, to the screen ${m("screen")}`;
}

// ---- a peer: its own window typed in, two more of its windows printing

function pidOf(file) {
  try {
    return Number(fs.readFileSync(file, "utf8").trim()) || null;
  } catch {
    return null;
  }
}

/** Opens a window of the peer running `command` (a shell line) at `at`; answers its window id and
 *  how to end it (its command's process, which closes the window). */
async function openPeer(peer, command, at, dir) {
  const pidFile = path.join(dir, `${peer.name}-${at.x}-${at.y}.pid`);
  fs.rmSync(pidFile, { force: true });
  const watch = await watchForWindow(peer.windowClass);
  const child = spawn(peer.program, peer.argv(80, 24, ["sh", "-c", `echo $$ > "$0"; ${command}`, pidFile], at), { stdio: "ignore" });
  child.on("error", () => undefined);
  try {
    const window = await Promise.race([watch.window, sleep(30_000).then(() => Promise.reject(new Error(`${peer.name} showed no window`)))]);
    await waitFor(() => pidOf(pidFile), `${peer.name}'s command to start`, 30_000, 20);
    return {
      window,
      end: () => {
        const pid = pidOf(pidFile);
        if (pid) process.kill(pid, "SIGKILL");
        child.kill();
      },
    };
  } finally {
    watch.stop();
  }
}

async function measurePeer(peer, loaded, dir) {
  const opened = [];
  try {
    const typed = await openPeer(peer, "exec cat", { x: 0, y: 0 }, dir);
    opened.push(typed);
    if (loaded) {
      // Beside and below the typed one, not over it.
      opened.push(await openPeer(peer, PRINT_LOOP, { x: 760, y: 0 }, dir));
      opened.push(await openPeer(peer, PRINT_LOOP, { x: 0, y: 560 }, dir));
    }
    execFileSync("xdotool", ["windowfocus", "--sync", typed.window]);
    await sleep(500);
    return (await timeGlyphs(typed.window, { x: 0, y: 0, w: 0, h: 0 }, KEYS, LEARN_MS)).times;
  } finally {
    for (const o of opened) o.end();
    await sleep(500);
  }
}

// ---- the run

const dir = fs.mkdtempSync(path.join(os.tmpdir(), "caldrow-bench-key-"));
const results = new Map();
const record = (name, loaded, times) => {
  const s = summary(times);
  results.set(`${name}/${loaded}`, s);
  console.log(`  ${name}, ${loaded ? "two terminals printing" : "idle"}: ${describe(s)} (${times.map((t) => (t === null ? "lost" : t.toFixed(1))).join(" ")})`);
};
const app = await startApp();
try {
  const ours = await ourTerminals(app, dir);
  for (const loaded of [false, true]) {
    if (loaded) await ours.print();
    await app.script(TRACE, SESSIONS[0]);
    const { times, pressedAt } = await timeGlyphs(ours.win, ours.area, KEYS, LEARN_MS);
    record("ours", loaded, times);
    console.log(`    ours, where the time went (medians): ${steps(KEYS, times, pressedAt, await app.script("return window.__benchKeys"))}`);
    await ours.next();
    // The others draw while ours waits: the peers are measured with this window idle (its
    // printers stopped below) and behind them.
    if (loaded) {
      for (const id of SESSIONS.slice(1)) await app.invoke("pty_write", { id, data: "\x03" });
    }
    for (const peer of PEERS) {
      if (!installed(peer.program)) {
        console.log(`  ${peer.name}: no figure (${peer.program} is not installed)`);
        continue;
      }
      try {
        record(peer.name, loaded, await measurePeer(peer, loaded, dir));
      } catch (error) {
        console.log(`  ${peer.name}, ${loaded ? "two terminals printing" : "idle"}: no figure (${error.message})`);
      }
    }
    if (loaded) break;
    execFileSync("xdotool", ["windowraise", ours.win]);
    execFileSync("xdotool", ["windowfocus", "--sync", ours.win]);
    await app.click(tid(`terminal-${SESSIONS[0]}`));
  }
} finally {
  await app.stop();
  fs.rmSync(dir, { recursive: true, force: true });
}

console.log(`key press to glyph on screen, ${KEYS.length - 1} keys into cat, press to pixels:`);
for (const loaded of [false, true]) {
  const label = loaded ? "two terminals printing a line a second" : "idle";
  const ours = results.get(`ours/${loaded}`);
  const gnome = results.get(`gnome-terminal/${loaded}`);
  const peers = PEERS.map((p) => `${p.name} ${results.has(`${p.name}/${loaded}`) ? describe(results.get(`${p.name}/${loaded}`)) : "no figure"}`);
  console.log(`  ${label}: ours ${ours ? describe(ours) : "no figure"}; ${peers.join("; ")}`);
  if (ours) {
    console.log(
      `    ours p50 ${fmt(ours.p50)} ms (target <= ${TARGET_P50_MS} ms); ours p99 ${fmt(ours.p99)} ms, gnome-terminal's ${gnome ? fmt(gnome.p99) : "-"} ms (target: ours <= gnome-terminal's)`,
    );
  }
}
