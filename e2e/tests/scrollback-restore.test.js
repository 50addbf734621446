// A terminal's history as the user left it, across three restarts of the program, walked with real
// keys (xdotool) in an 860x540 window: a long coloured output and a line typed past the row's end
// and erased with Ctrl+U at one width, the window widened and more of both at the new width, vim
// left running at a quit, Clear scrollback from the block's menu, and restarts at the same size and
// at another. After each restart every cell of what comes back before the newest "— scrollback
// restored —" equals what the terminal held when the program was closed (at another size: every
// line, as the emulator rewraps it), and nothing erased comes back as text.
//
// The replays it checks are long (the emulator parses them over several turns of the page, while
// the view's fits come: the font's, the screen's, the window's) and span two grids, the longer
// piece at the grid the window no longer has: a fit that lands during the parse puts the rest of
// that piece at the window's width, where readline's moves for the erased line land on other rows.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { ARTIFACTS, removeHome, startApp, tid, waitFor } from "../lib/app.js";
import * as page from "../lib/page.js";

const home = fs.mkdtempSync(path.join(os.tmpdir(), "caldrow-e2e-scrollback-restore-"));
const project = path.join(home, "projects", "demo");
fs.mkdirSync(project, { recursive: true });

const MARKER = "— scrollback restored —";
const ERASED = "never run: a prompt typed in and erased again before anyone pressed Enter, long enough to wrap past the end of its row";

let app;
let ws;
let session;

const key = (...names) => execFileSync("xdotool", ["key", "--clearmodifiers", ...names]);
const typeText = (text) => execFileSync("xdotool", ["type", "--delay", "12", text]);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const text = () => page.terminalText(app, session);
// The terminal's text without line breaks or spaces: a phrase is found across a row's end too.
const squeezed = async () => ((await text()) ?? "").replace(/\s/g, "");

async function start(width, height) {
  app = await startApp({ home, env: { SHELL: "/bin/bash" } });
  await app.element(tid("app-root"));
  resize(width, height);
  execFileSync("xdotool", ["windowfocus", "--sync", app.windowId()]);
  await waitFor(() => app.script("return document.hasFocus()"), "the window to take the focus");
}

function resize(width, height) {
  execFileSync("xdotool", ["windowsize", "--sync", app.windowId(), String(width), String(height)]);
}

function screen(name) {
  const file = path.join(ARTIFACTS, `${name}.png`);
  fs.mkdirSync(ARTIFACTS, { recursive: true });
  execFileSync("import", ["-window", "root", file]);
  return file;
}

// Every row of the terminal's normal buffer, each cell as its characters, width and look; with
// the row of the cursor and the grid.
const buffer = () =>
  app.script(
    `const t = window.__caldrowTerminal(arguments[0]);
     const b = t.buffer.normal;
     const rows = [];
     for (let y = 0; y < b.length; y++) {
       const line = b.getLine(y);
       const cells = [];
       for (let x = 0; x < t.cols; x++) {
         const c = line.getCell(x);
         cells.push([c.getChars() || " ", c.getWidth(), c.getFgColorMode(), c.getFgColor(), c.getBgColorMode(), c.getBgColor(),
                     c.isBold(), c.isDim(), c.isItalic(), c.isUnderline(), c.isInverse()].join(","));
       }
       rows.push({ wrapped: line.isWrapped, text: line.translateToString(true), cells });
     }
     return { rows, cursor: b.baseY + b.cursorY, cols: t.cols, active: t.buffer.active.type };`,
    session,
  );

// A cell with nothing in it and the default look, whatever colour value the emulator keeps there.
const blank = (cell) => /^ ,1,0,[^,]*,0,[^,]*,false,false,false,false,false$/.test(cell) || /^ ,1,0,[^,]*,0,[^,]*,0,0,0,0,0$/.test(cell);
// The buffer's lines as the emulator joins wrapped rows, each without its blank cells at the end.
function lines(rows) {
  const out = [];
  for (const row of rows) {
    if (row.wrapped && out.length) out[out.length - 1].push(...row.cells);
    else out.push([...row.cells]);
  }
  return out.map((cells) => {
    let end = cells.length;
    while (end > 0 && blank(cells[end - 1])) end--;
    return cells.slice(0, end).join("|");
  });
}

// What the user saw when the program was closed: the rows of the normal buffer down to its
// cursor's (with vim running, what the shell showed before it).
let seen = null;
async function rememberSeen() {
  const b = await buffer();
  seen = { rows: b.rows.slice(0, b.cursor + 1), cols: b.cols };
}

// Restarts the program at width x height and waits for the terminal's new prompt below the
// `round`th notice; compares what came back with what was seen.
async function restart(round, width, height) {
  await rememberSeen();
  await app.close();
  await start(width, height);
  await app.element(tid("stage", `[data-workspace-id="${ws}"]`));
  // The notices the user saw, and this restart's.
  const notices = seen.rows.filter((r) => r.text.startsWith(MARKER)).length;
  await waitFor(async () => {
    const t = (await text()) ?? "";
    return t.split(MARKER).length === notices + 2 && /[$#]\s*$/m.test(t.slice(t.lastIndexOf(MARKER)));
  }, `the prompt below the notice of restart ${round}`);
  // The grid fitted to the window.
  await waitFor(async () => (await app.script("return innerWidth")) === width, "the page at the window's width");
  await sleep(500);
  const b = await buffer();
  const marker = b.rows.findLastIndex((r) => r.text.startsWith(MARKER));
  assert.ok(marker > 0, `the notice of round ${round}`);
  const restored = b.rows.slice(0, marker);
  // No line of the earlier run is lost, nor one added (the notices of earlier restarts included).
  assert.equal(restored.filter((r) => r.text.startsWith(MARKER)).length, notices);
  if (b.cols === seen.cols) {
    assert.equal(restored.length, seen.rows.length, `rows of round ${round}`);
    for (let y = 0; y < seen.rows.length; y++) assert.deepEqual(restored[y].cells, seen.rows[y].cells, `row ${y} of round ${round}: ${restored[y].text} / ${seen.rows[y].text}`);
  } else {
    const [now, then] = [lines(restored), lines(seen.rows)];
    assert.equal(now.length, then.length, `lines of round ${round} at ${b.cols} columns (seen at ${seen.cols})`);
    for (let i = 0; i < then.length; i++) assert.equal(now[i], then[i], `line ${i} of round ${round} at ${b.cols} columns (seen at ${seen.cols})`);
  }
  const all = b.rows.map((r) => r.text).join("").replace(/\s/g, "");
  for (const part of ["neverrun", "beforeanyonepressed", "wrappast"]) assert.ok(!all.includes(part), `nothing erased comes back: ${all}`);
  screen(`scrollback-restore-${round}`);
  await app.click(tid(`terminal-${session}`));
  await page.inTerminal(app, session);
  return b;
}

// Types a line longer than the row and erases it with Ctrl+U; the screen shows it gone.
async function typeAndErase() {
  typeText(ERASED);
  await waitFor(async () => (await squeezed()).includes("wrappastthe"), "the typed line on screen");
  key("ctrl+u");
  await waitFor(async () => !(await squeezed()).includes("neverrun"), "the typed line erased");
}

before(() => start(860, 540));
after(async () => {
  await app?.stop();
  removeHome(home);
});

// Lines of output in every colour, some longer than a row, enough that a replay of them takes the
// emulator several turns to parse.
const OUTPUT = (n) =>
  `for i in $(seq 1 ${n}); do printf '\\033[1;3%dmline %d\\033[0m %s\\n' $((i % 7)) $i $(printf 'x%.0s' $(seq 1 $((i % 40 * 4 + 1)))); done\n`;

test("three restarts bring back what the terminal showed, cell by cell, at the same and at another window size", async () => {
  ({ ws, session } = await page.openShellTerminal(app, project));
  await waitFor(async () => /[$#]\s*$/m.test((await text()) ?? ""), "the shell's prompt");
  await app.click(tid(`terminal-${session}`));
  await page.inTerminal(app, session);

  // At 860x540: a long output, then lines typed and erased, the last of the history drawn here.
  typeText(OUTPUT(1500));
  await page.terminalLine(app, session, /^line 1500 x/);
  await typeAndErase();
  typeText("echo first-run-done\n");
  await page.terminalLine(app, session, "first-run-done");
  await typeAndErase();
  // The window widened, then more at the new width.
  resize(1100, 700);
  await waitFor(async () => (await buffer()).cols > 120, "the wider grid");
  typeText("seq -s ' ' 1 90\n");
  await waitFor(async () => (await squeezed()).includes("888990"), "the numbers");
  await typeAndErase();

  // 1: at the window's last size; the replay begins at the narrower grid it was drawn at.
  await restart(1, 1100, 700);
  typeText("echo second-run\n");
  await page.terminalLine(app, session, "second-run");
  await typeAndErase();
  // vim left running when the program is closed.
  typeText("vim -u NONE -i NONE notes.txt\n");
  await waitFor(async () => (await buffer()).active === "alternate", "vim's screen");

  // 2: at a smaller window, after a quit with vim running: the shell's lines before it come back.
  const second = await restart(2, 860, 540);
  assert.ok(second.cols < 120, `a narrower grid: ${second.cols}`);
  assert.equal(second.active, "normal");
  typeText("echo third-run; seq -s ' ' 101 190\n");
  await waitFor(async () => (await squeezed()).includes("188189190"), "the numbers of the third run");
  await typeAndErase();

  // 3: at another size, after Clear scrollback from the block's menu: the prompt line it left is
  // all that comes back.
  await app.click(tid("block-more"));
  await app.click(tid("menu-clear-scrollback"));
  await waitFor(async () => !((await text()) ?? "").includes("third-run"), "the scrollback cleared");
  const third = await restart(3, 1100, 700);
  assert.equal(third.rows.findIndex((r) => r.text.startsWith(MARKER)), 1, "the cleared terminal's prompt, then the notice");
  assert.match(third.rows[0].text, /[$#]\s*$/);
  typeText("echo fourth-run\n");
  await page.terminalLine(app, session, "fourth-run");
});
