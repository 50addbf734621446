// A workspace terminal a user can trust, walked with real keys (xdotool) in an 860x540 window:
// tmux and screen start in it, the search lands its highlight on the matching row with "n of m"
// (in output of this run and in what a restart restored), the program is restarted twice and the
// first run's output is still there with the new shell's prompt drawn below the marker without a
// key pressed, and vim keeps its status line at the foot of a maximised window. What the window
// shows is read from the X screen itself, not from the engine's snapshot (which draws first).
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { ARTIFACTS, removeHome, startApp, tid, waitFor } from "../lib/app.js";
import * as page from "../lib/page.js";

const home = fs.mkdtempSync(path.join(os.tmpdir(), "caldrow-e2e-terminal-trust-"));
const project = path.join(home, "projects", "demo");
fs.mkdirSync(project, { recursive: true });

let app;
let ws;
let session;
let other;

const key = (...names) => execFileSync("xdotool", ["key", "--clearmodifiers", ...names]);
const typeText = (text) => execFileSync("xdotool", ["type", "--delay", "30", text]);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const text = () => page.terminalText(app, session);

async function start(width = 860, height = 540) {
  app = await startApp({ home, env: { SHELL: "/bin/bash" } });
  await app.element(tid("app-root"));
  const win = app.windowId();
  execFileSync("xdotool", ["windowsize", "--sync", win, String(width), String(height)]);
  execFileSync("xdotool", ["windowfocus", "--sync", win]);
  await waitFor(() => app.script("return document.hasFocus()"), "the window to take the focus");
}

// The grid as the page lays it out: the screen's box in window pixels, the cell, the rows.
const grid = (id = session) =>
  app.script(
    `const t = window.__caldrowTerminal(arguments[0]);
     const r = t.element.querySelector(".xterm-screen").getBoundingClientRect();
     const box = t.element.parentElement.getBoundingClientRect();
     const c = t._core._renderService.dimensions.css.cell;
     return { left: r.left, top: r.top, cellW: c.width, cellH: c.height, cols: t.cols, rows: t.rows, boxH: box.height,
              viewportY: t.buffer.active.viewportY, innerW: window.innerWidth, innerH: window.innerHeight };`,
    id,
  );

// The X screen now, as the user sees it; answers the PNG's path.
function screen(name) {
  const file = path.join(ARTIFACTS, `${name}.png`);
  fs.mkdirSync(ARTIFACTS, { recursive: true });
  execFileSync("import", ["-window", "root", file]);
  return file;
}

// The mean brightness (0..1) of 16 cells of one terminal row on the X screen: a marked
// row is brighter than its neighbours, an empty row darker than one with text.
async function rowColour(file, row, fromCell = 0, id = session) {
  const g = await grid(id);
  const geometry = execFileSync("xdotool", ["getwindowgeometry", "--shell", app.windowId()], { encoding: "utf8" });
  const value = (k) => Number(new RegExp(`^${k}=(-?\\d+)$`, "m").exec(geometry)[1]);
  const x = Math.round(value("X") + value("WIDTH") - g.innerW + g.left + fromCell * g.cellW);
  const y = Math.round(value("Y") + value("HEIGHT") - g.innerH + g.top + row * g.cellH);
  const crop = `${Math.round(g.cellW * 16)}x${Math.round(g.cellH) - 2}+${x}+${y + 1}`;
  return Number(execFileSync("convert", [file, "-crop", crop, "+repage", "-format", "%[fx:mean]", "info:"], { encoding: "utf8" }));
}

// Opens the search with its key, types `query`, presses Enter; waits for "n of m".
async function search(query, count) {
  await app.click(tid(`terminal-${session}`));
  await page.inTerminal(app, session);
  key("ctrl+shift+f");
  await app.element(tid("terminal-search-input"));
  typeText(query);
  key("Return");
  await waitFor(async () => (await app.script("return document.querySelector('[data-testid=terminal-search-count]')?.innerText ?? ''")) === count, `the search to count ${count}`);
}

// The buffer line the search highlighted, its row on screen, and what the X screen shows there.
async function highlighted(name) {
  // Nothing is drawn a moment after the search: what the window shows is what it will show.
  await sleep(600);
  const sel = await app.script(
    `const t = window.__caldrowTerminal(arguments[0]); const p = t.getSelectionPosition();
     return p && { y: p.start.y, line: t.buffer.active.getLine(p.start.y).translateToString(true), viewportY: t.buffer.active.viewportY };`,
    session,
  );
  assert.ok(sel, "a match is selected");
  const file = screen(name);
  const row = sel.y - sel.viewportY;
  const at = await rowColour(file, row);
  const above = await rowColour(file, row - 1);
  const below = await rowColour(file, row + 1);
  return { ...sel, row, at, above, below };
}

before(start);
after(async () => {
  await app?.stop();
  removeHome(home);
});

test("tmux and screen start in a workspace terminal, and the search marks the matching row", async () => {
  ({ ws, session } = await page.openShellTerminal(app, project));
  await app.click(tid(`terminal-${session}`));
  await page.inTerminal(app, session);

  // The servers leave the terminal's process group: each is ended again at once.
  typeText("tmux new-session -d -s t1 && tmux ls; tmux kill-server\n");
  await page.terminalLine(app, session, /^t1: 1 windows/);
  typeText("screen -dmS x && screen -ls | grep -c Detached; screen -S x -X quit\n");
  await page.terminalLine(app, session, "1");
  assert.ok(!(await text()).includes("File name too long"), await text());

  typeText("for i in $(seq 1 120); do echo scroll line $i; done\n");
  await page.terminalLine(app, session, "scroll line 120");
  await search("scroll line 77", "1 of 1");
  const h = await highlighted("terminal-trust-search");
  assert.equal(h.line.trimEnd(), "scroll line 77");
  assert.ok(h.at > h.above + 0.05 && h.at > h.below + 0.05, `the screen marks row ${h.row} only: ${JSON.stringify(h)}`);
  key("Escape");
  await app.count(tid("terminal-search"), 0);
});

test("two restarts keep the first run's output, each terminal shows its prompt without a key, and the search finds the restored rows", async () => {
  // A second terminal beside the first: the one without the keyboard draws nothing after its prompt.
  await app.click(tid("stage-new-session"));
  await app.click(tid("menu-new-terminal"));
  // Two blocks side by side need more than 860 pixels: the window is maximised from here on.
  execFileSync("xdotool", ["windowsize", "--sync", app.windowId(), "1280", "780"]);
  await app.click(tid("layout-columns"));
  await app.count(tid("block"), 2);
  other = (await Promise.all((await app.all(tid("block"))).map((b) => b.getAttribute("data-session-id")))).find((id) => id !== session);
  await waitFor(async () => ((await page.terminalText(app, other)) ?? "").includes("[demo]"), "the second shell's prompt");
  await app.click(tid(`terminal-${session}`));
  await page.inTerminal(app, session);
  const promptRow = (id) =>
    app.script(
      `const t = window.__caldrowTerminal(arguments[0]); const b = t.buffer.active;
       for (let y = t.rows - 1; y >= 0; y--) if (b.getLine(b.viewportY + y).translateToString(true).startsWith("[demo]")) return y;
       return -1;`,
      id,
    );
  for (let round = 1; round <= 2; round++) {
    await app.close();
    await start(1280, 780);
    await app.element(tid("stage", `[data-workspace-id="${ws}"]`));
    for (const id of [session, other]) {
      await waitFor(async () => {
        const t = (await page.terminalText(app, id)) ?? "";
        const marker = t.lastIndexOf("— scrollback restored —");
        return marker >= 0 && /\$ $|# $/m.test(t.slice(marker));
      }, `the prompt below the marker of ${id} after restart ${round}`);
    }
    await waitFor(async () => {
      const g = await grid();
      return g.innerW < 1300 && g.boxH - g.rows * g.cellH < g.cellH;
    }, "the grid to fit the window");
    // No key pressed: the window itself shows each prompt's row below the marker.
    await sleep(800);
    const file = screen(`terminal-trust-restart-${round}`);
    for (const id of [session, other]) {
      const row = await promptRow(id);
      const prompt = await rowColour(file, row, 0, id);
      const empty = await rowColour(file, row, 40, id);
      assert.ok(row > 0 && prompt > empty + 0.02, `the prompt's row ${row} of ${id} is drawn: ${JSON.stringify({ prompt, empty })}`);
    }
    const restored = await text();
    assert.ok(restored.includes("scroll line 1\n") && restored.includes("t1: 1 windows"), restored);
    await app.click(tid(`terminal-${session}`));
    await page.inTerminal(app, session);
    typeText(`echo round-$((${round}+100))\n`);
    await page.terminalLine(app, session, `round-${round + 100}`);
  }
  // Both earlier runs' lines are there after the second restart.
  assert.ok((await text()).includes("round-101"), await text());
  await search("scroll line 77", "1 of 1");
  const h = await highlighted("terminal-trust-search-restored");
  assert.equal(h.line.trimEnd(), "scroll line 77");
  assert.ok(h.at > h.above + 0.05 && h.at > h.below + 0.05, `the screen marks row ${h.row} only: ${JSON.stringify(h)}`);
  key("Escape");
  await app.count(tid("terminal-search"), 0);
});

test("vim keeps its status line at the foot of the grid when the window is maximised", async () => {
  // A blinking cursor draws its terminal again every blink, which puts a frame left off the window
  // on it within a blink: with the blinking cursor off (as it is once it rests) nothing does.
  key("ctrl+shift+comma");
  await app.element(tid("settings"));
  await app.click(tid("settings-nav-appearance"));
  await app.click(tid("switch-cursorBlink"));
  await app.element(`${tid("switch-cursorBlink")}[aria-checked=false]`);
  key("ctrl+shift+1");
  await app.element(tid("stage", `[data-workspace-id="${ws}"]`));
  await app.click(tid(`terminal-${session}`));
  await page.inTerminal(app, session);
  typeText("vim -u NONE -c 'set laststatus=2' notes.txt\n");
  const statusRow = async () =>
    app.script(
      `const t = window.__caldrowTerminal(arguments[0]); const b = t.buffer.active;
       for (let y = t.rows - 1; y >= 0; y--) if (b.getLine(b.viewportY + y).translateToString(true).startsWith("notes.txt")) return y;
       return -1;`,
      session,
    );
  await app.click(`${tid("block", `[data-session-id="${other}"]`)} ${tid("block-close")}`);
  await app.click(tid("confirm-ok"));
  await app.count(tid("block"), 1);
  await app.click(tid(`terminal-${session}`));
  await page.inTerminal(app, session);
  for (const [width, height, name] of [[860, 540, "small"], [1280, 800, "maximised"]]) {
    // Busy when the window changes, vim answers the resize a while after the frame of the new
    // grid has been put on the window: its redraw is a frame of its own, the last one.
    typeText(":sleep 400m\n");
    execFileSync("xdotool", ["windowsize", "--sync", app.windowId(), String(width), String(height)]);
    await waitFor(async () => {
      const g = await grid();
      return g.boxH - g.rows * g.cellH >= 0 && g.boxH - g.rows * g.cellH < g.cellH && (await statusRow()) === g.rows - 2;
    }, `vim's status line above its command line at the foot of the ${name} grid`);
    // The window itself shows the status line (drawn in reverse, bright) above the empty command line.
    await sleep(600);
    const file = screen(`terminal-trust-vim-${name}`);
    const g = await grid();
    const status = await rowColour(file, g.rows - 2);
    const command = await rowColour(file, g.rows - 1);
    assert.ok(status > command + 0.3, `the ${name} window shows vim's status line: ${JSON.stringify({ status, command })}`);
  }
  key("Escape");
  typeText(":q!\n");
  typeText("stty size\n");
  const g = await grid();
  await page.terminalLine(app, session, `${g.rows} ${g.cols}`);
});
