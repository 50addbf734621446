// Keys typed through the X server the moment the window shows, at every start: the shell of the
// terminal the window opens on reads each of them at the grid the window then shows, and is never
// told of a size the window never showed. The shell's start-up file records `stty size` at each
// typed key (readline runs a logger for each of them), at each SIGWINCH and at each prompt.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { isRunning, startApp, waitFor, removeHome } from "../lib/app.js";
import * as page from "../lib/page.js";
import { typeAtOnce } from "../lib/keyboard.js";

const home = fs.mkdtempSync(path.join(os.tmpdir(), "caldrow-e2e-start-grid-"));
const dir = path.join(home, "work");
const log = path.join(home, "grid.log");
fs.mkdirSync(dir, { recursive: true });
const KEYS = "echoGRID";
fs.writeFileSync(
  path.join(home, ".bashrc"),
  `_grid_log() { printf '%s %s\\n' "$1" "$(stty size)" >> '${log}'; }
_grid_key() {
  _grid_log "key $1"
  READLINE_LINE="\${READLINE_LINE:0:READLINE_POINT}$1\${READLINE_LINE:READLINE_POINT}"
  READLINE_POINT=$((READLINE_POINT + 1))
}
for _c in ${[...new Set(KEYS)].join(" ")}; do bind -x "\\"$_c\\": _grid_key $_c"; done
trap '_grid_log winch' WINCH
PROMPT_COMMAND="_grid_log prompt\${PROMPT_COMMAND:+;$PROMPT_COMMAND}"
`,
);
const env = { SHELL: "/bin/bash" };
const SESSION = "start-grid-shell";

let app;


/** The grid the terminal shows now, as `stty size` writes it: "rows cols". */
const shownGrid = () => app.script("const t = window.__caldrowTerminal(arguments[0]); return t ? `${t.rows} ${t.cols}` : null", SESSION);

/** What the shell recorded since the log was last emptied: [{ what, size }]. */
const recorded = () =>
  (fs.existsSync(log) ? fs.readFileSync(log, "utf8") : "")
    .split("\n")
    .filter(Boolean)
    .map((line) => {
      const m = /^(.*) (\d+ \d+)$/.exec(line);
      return { what: m[1], size: m[2] };
    });

const windowSize = (width, height) => execFileSync("xdotool", ["windowsize", "--sync", app.windowId(), String(width), String(height)]);

/** Quits as a user does, the window at its size. */
async function quit() {
  const pid = app.pid;
  await app.stop();
  await waitFor(() => !isRunning(pid), "the program to quit");
}

/** Starts the program with a line typed at once; answers what the shell recorded and the grid shown. */
async function startTyping(n) {
  fs.rmSync(log, { force: true });
  const typing = typeAtOnce(`echo GRID-$((${n}+1))`);
  app = await startApp({ home, env });
  await typing;
  await page.terminalLine(app, SESSION, new RegExp(`^GRID-${n + 1}$`));
  // What a late layout could still do to the grid.
  await app.frames(10);
  await new Promise((resolve) => setTimeout(resolve, 800));
  return { log: recorded(), shown: await shownGrid() };
}

function assertOnShownGrid({ log, shown }, what) {
  const keys = log.filter((l) => l.what.startsWith("key "));
  assert.equal(keys.map((k) => k.what.slice(4)).join(""), "echoGRID", `${what}: every bound key reached the shell (${JSON.stringify(log)})`);
  for (const entry of log.filter((l) => l.what !== "prompt" || log.indexOf(l) > 0)) {
    assert.equal(entry.size, shown, `${what}: the shell read ${entry.size} at "${entry.what}" while the window showed ${shown} (${JSON.stringify(log)})`);
  }
}

before(async () => {
  app = await startApp({ home, env });
  await app.freshHome();
  const made = await page.call(app, "workspace_create", { name: "Grid", agent: "shell", color: "#6b8afd", cwd: dir, worktree: null });
  await app.reloadOnSessions([{ id: SESSION, workspaceId: made.id }]);
  windowSize(860, 540);
  await waitFor(async () => ((await page.terminalText(app, SESSION)) ?? "").trim(), "the shell's prompt");
  // The record of the terminal the next start opens on settles.
  await new Promise((resolve) => setTimeout(resolve, 1500));
  await quit();
});
after(async () => {
  await app?.stop();
  removeHome(home);
});

test("keys typed at once reach the shell at the grid shown, at every start", async () => {
  for (let n = 0; n < 3; n++) {
    const run = await startTyping(n);
    console.log(`start ${n + 1}: shown ${run.shown}; the shell recorded ${JSON.stringify(run.log)}`);
    if (n === 0) await app.screenshot("start-grid-typed-at-once");
    assertOnShownGrid(run, `start ${n + 1}`);
    await quit();
  }
});

test("a window that comes back at another size, or a record of an earlier version, gets the keys at the grid it shows", async () => {
  const data = path.join(home, "Library", "Application Support", "Caldrow");
  const windowState = path.join(data, "window-state.json");
  const record = path.join(data, "start-terminal.json");
  const runs = [
    ["a window come back larger", () => fs.writeFileSync(windowState, JSON.stringify({ ...JSON.parse(fs.readFileSync(windowState, "utf8")), width: 1000, height: 640 }))],
    ["a record without the page's size", () => {
      const { viewWidth, viewHeight, ...old } = JSON.parse(fs.readFileSync(record, "utf8"));
      assert.ok(viewWidth > 0 && viewHeight > 0, "the record names the page's size");
      fs.writeFileSync(record, JSON.stringify(old));
    }],
  ];
  let n = 10;
  for (const [what, change] of runs) {
    change();
    const run = await startTyping(n);
    console.log(`${what}: shown ${run.shown}; the shell recorded ${JSON.stringify(run.log)}`);
    assertOnShownGrid(run, what);
    if (n === 10) await app.screenshot("start-grid-larger-window");
    // The record settles at the new grid before the next start.
    await new Promise((resolve) => setTimeout(resolve, 1500));
    await quit();
    n += 10;
  }
});
