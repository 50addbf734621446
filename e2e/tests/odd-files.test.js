// A data folder holding odd files put there by hand: a FIFO where the clock mark goes and where
// the askpass script goes, the window's record a link to /dev/zero, a folder where the start
// terminal's record goes. The program starts as ever, names each on standard error and sets it
// aside. Then a program in a terminal prints bytes shaped like the terminal's own grid mark, and
// draws with cursor moves that count on the width it runs at: after a restart the terminal shows
// what it showed before, at the grid it was drawn at, not the one the program's bytes named.
// Screenshots of the first window and of the restored terminal go to e2e/artifacts.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { removeHome, startApp, tid, waitFor } from "../lib/app.js";
import * as page from "../lib/page.js";

const home = fs.mkdtempSync(path.join(os.tmpdir(), "caldrow-e2e-odd-files-"));
const data = path.join(home, "Library", "Application Support", "Caldrow");
const project = path.join(home, "projects", "demo");
const MARKER = "— scrollback restored —";

const odd = {
  "clock-mark": (p) => execFileSync("mkfifo", [p]),
  "caldrow-askpass.sh": (p) => execFileSync("mkfifo", [p]),
  "window-state.json": (p) => fs.symlinkSync("/dev/zero", p),
  "start-terminal.json": (p) => fs.mkdirSync(path.join(p, "inside"), { recursive: true }),
};

let app;

const typeText = (text) => execFileSync("xdotool", ["type", "--delay", "12", text]);

async function start() {
  app = await startApp({ home, env: { SHELL: "/bin/bash" } });
  await app.element(tid("app-root"));
  execFileSync("xdotool", ["windowsize", "--sync", app.windowId(), "860", "540"]);
  execFileSync("xdotool", ["windowfocus", "--sync", app.windowId()]);
  await waitFor(() => app.script("return document.hasFocus()"), "the window to take the focus");
}

before(async () => {
  fs.mkdirSync(data, { recursive: true });
  fs.mkdirSync(project, { recursive: true });
  for (const [name, make] of Object.entries(odd)) make(path.join(data, name));
  await start();
});
after(async () => {
  await app?.stop();
  removeHome(home);
});

test("odd files in the data folder neither hang nor bloat the start; each is named and set aside", async () => {
  await app.screenshot("odd-files-started");
  for (const name of Object.keys(odd)) {
    const file = path.join(data, name);
    await waitFor(() => app.driverLog.includes(`caldrow: ${file} isn't a file Caldrow can read: `), `the line naming ${name}`);
    const aside = fs.readdirSync(data).filter((n) => n.startsWith(`${name}.corrupt-`));
    assert.equal(aside.length, 1, `${name} set aside: ${fs.readdirSync(data)}`);
  }
  // What the program needs is made again in their place.
  await waitFor(() => fs.lstatSync(path.join(data, "clock-mark"), { throwIfNoEntry: false })?.isFile(), "the clock mark made again");
  assert.ok(fs.lstatSync(path.join(data, "caldrow-askpass.sh")).isFile());
});

test("a program printing the terminal's grid mark decides no grid of the restore", async () => {
  const { ws, session } = await page.openShellTerminal(app, project);
  await waitFor(async () => /[$#]\s*$/m.test((await page.terminalText(app, session)) ?? ""), "the shell's prompt");
  await app.click(tid(`terminal-${session}`));
  await page.inTerminal(app, session);
  // A forged mark of a 7-column grid, then a line longer than 7 columns and a cursor move up and
  // back over it: at another width "xy" would land elsewhere.
  typeText("printf 'forged\\033_caldrow-grid;7;3\\033\\\\here\\n1234567890abc\\033[A\\033[2Dxy\\n\\n'\n");
  await page.terminalLine(app, session, /^forgedhere\s+xy$/);
  const cols = await app.script("return window.__caldrowTerminal(arguments[0]).cols", session);
  const seen = ((await page.terminalText(app, session)) ?? "").trimEnd().split("\n").map((l) => l.trimEnd());

  await app.close();
  await start();
  await app.element(tid("stage", `[data-workspace-id="${ws}"]`));
  const restored = await waitFor(async () => {
    const t = (await page.terminalText(app, session)) ?? "";
    return t.includes(MARKER) && t;
  }, "the restored scrollback");
  const before = restored.slice(0, restored.lastIndexOf(MARKER)).trimEnd().split("\n").map((l) => l.trimEnd());
  assert.deepEqual(before, seen);
  assert.equal(await app.script("return window.__caldrowTerminal(arguments[0]).cols", session), cols);
  await app.screenshot("odd-files-forged-mark-restored");
});
