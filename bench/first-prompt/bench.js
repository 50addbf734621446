// The first terminal after the program starts, as a user opens it: a later start (a home that has
// been past the welcome, one shell workspace), on the workspace's empty stage, Ctrl+Shift+T pressed
// through the X server, and the time until the new block shows the shell's prompt (its "Starting…"
// label gone and text on the screen). Then the same for the next terminals of that start. Each
// figure is split where the time went: the block on screen, the shell's first output, its prompt
// mark reaching the page, the prompt shown. Printed for several starts, with the target.
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { execFileSync } from "node:child_process";
import { removeHome, startApp, tid, waitFor } from "../../e2e/lib/app.js";

const STARTS = 3;
const LATER = 2;
const TARGET_MS = 1000;

// Records, in the page's clock, the chord's key press and the moments the next new block passes on
// its way to a prompt. The page is watched once a frame: what the user sees changes no more often.
const WATCH = `
  const known = new Set([...document.querySelectorAll('[data-testid="session-view"]')].map((v) => v.getAttribute("data-session-id")));
  const run = (window.__benchPrompt = { key: null, view: null, data: null, mark: null, prompt: null, id: null });
  const onKey = (e) => {
    if (run.key === null && e.ctrlKey && e.shiftKey && e.key.toLowerCase() === "t") run.key = performance.now();
  };
  window.addEventListener("keydown", onKey, true);
  // By session: the new block's first output may come before the frame that finds the block.
  const firstData = new Map();
  const firstMark = new Map();
  const offData = window.__CALDROW__.listen("pty-data", (p) => {
    if (known.has(p.id)) return;
    const now = performance.now();
    if (!firstData.has(p.id)) firstData.set(p.id, now);
    // The shell's prompt mark: from here on the wait is the page's.
    if (!firstMark.has(p.id) && atob(p.data).includes("\x1b]133;A")) firstMark.set(p.id, now);
  });
  const look = () => {
    if (run.id === null) {
      for (const v of document.querySelectorAll('[data-testid="session-view"]')) {
        const id = v.getAttribute("data-session-id");
        if (!known.has(id)) {
          run.id = id;
          run.view = performance.now();
        }
      }
    }
    if (run.id !== null) {
      const host = document.querySelector('[data-testid="terminal-' + run.id + '"]');
      const text = (window.__caldrowTerminalText(run.id) ?? "").trim();
      if (host && !host.querySelector('[data-testid="terminal-starting"]') && text !== "") {
        run.prompt = performance.now();
        run.data = firstData.get(run.id) ?? null;
        run.mark = firstMark.get(run.id) ?? null;
        window.removeEventListener("keydown", onKey, true);
        offData();
        return;
      }
    }
    requestAnimationFrame(look);
  };
  requestAnimationFrame(look);`;

const key = (...names) => execFileSync("xdotool", ["key", "--clearmodifiers", ...names]);
const fmt = (n) => n.toFixed(0);

// One Ctrl+Shift+T to a prompt: answers the moments after the key press, in milliseconds.
async function openOne(app) {
  await app.script(WATCH);
  key("ctrl+shift+t");
  const run = await waitFor(async () => {
    const r = await app.script("return window.__benchPrompt");
    return r.prompt !== null && r;
  }, "the new terminal's prompt", 60_000, 20);
  if (run.key === null) throw new Error("the page saw no Ctrl+Shift+T");
  const since = (t) => (t === null ? NaN : t - run.key);
  return { id: run.id, view: since(run.view), data: since(run.data), mark: since(run.mark), prompt: since(run.prompt) };
}

const describe = (r) => `${fmt(r.prompt)} ms (block on screen ${fmt(r.view)}, first output ${fmt(r.data)}, prompt mark ${fmt(r.mark)})`;

const dir = fs.mkdtempSync(path.join(os.tmpdir(), "caldrow-bench-first-prompt-"));
const firsts = [];
const laters = [];
try {
  for (let start = 1; start <= STARTS; start++) {
    const home = fs.mkdtempSync(path.join(os.tmpdir(), "caldrow-bench-first-prompt-home-"));
    let app;
    try {
      // The first start only makes the home and its workspace; the measured start is the next.
      app = await startApp({ home });
      await app.freshHome();
      const made = await app.invoke("workspace_create", { name: "First", agent: "shell", color: "#6b8afd", cwd: dir, worktree: null });
      if (!made.ok) throw new Error(`workspace_create: ${made.error}`);
      await app.stop();
      app = await startApp({ home });
      // The workspace made last is the one a later start opens on; from Home, it is picked.
      const stage = tid("stage", `[data-workspace-id="${made.value.id}"]`);
      const row = tid("home-row", `[data-workspace-id="${made.value.id}"]`);
      await app.element(`${stage}, ${row}`);
      if ((await app.all(stage)).length === 0) await app.click(row);
      await app.element(stage);
      execFileSync("xdotool", ["windowfocus", "--sync", app.windowId()]);
      await waitFor(() => app.script("return document.hasFocus()"), "the window to take the focus");
      const first = await openOne(app);
      firsts.push(first);
      const later = [];
      for (let i = 0; i < LATER; i++) later.push(await openOne(app));
      laters.push(...later);
      console.log(`  start ${start}: first terminal ${describe(first)}; later ${later.map(describe).join(", ")}`);
    } finally {
      await app?.stop();
      removeHome(home);
    }
  }
} finally {
  fs.rmSync(dir, { recursive: true, force: true });
}
const worst = (rs) => Math.max(...rs.map((r) => r.prompt));
console.log(`first terminal after start, Ctrl+Shift+T to a prompt: worst of ${STARTS} starts ${fmt(worst(firsts))} ms (target <= ${TARGET_MS} ms)`);
console.log(`  later terminals: worst ${fmt(worst(laters))} ms`);
