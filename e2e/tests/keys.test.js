// The keyboard from where users spend their time: real keys (xdotool, through the X server) typed
// into a focused terminal in a small window reach the shell or the page as the key map says, keys
// typed while a new terminal starts reach its shell whole, the shortcut sheet and a menu show those
// chords, and a tooltip goes away on a key press and under a dialog. One app start, with a shell
// that takes a moment to start, as a login shell with a heavy start-up does.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { execFile, execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { startApp, tid, waitFor, removeHome } from "../lib/app.js";
import * as page from "../lib/page.js";

const home = fs.mkdtempSync(path.join(os.tmpdir(), "caldrow-e2e-keys-"));
const folder = path.join(home, "projects", "demo");
fs.mkdirSync(folder, { recursive: true });
const slowShell = path.join(home, "bin", "bash");
fs.mkdirSync(path.dirname(slowShell));
fs.writeFileSync(slowShell, '#!/bin/sh\nsleep 3\nexec /bin/bash "$@"\n', { mode: 0o755 });

let app;
let ws;
const sessions = [];

const key = (...names) => execFileSync("xdotool", ["key", "--clearmodifiers", ...names]);
const inTerminal = (id) => page.inTerminal(app, id);
const shown = (css) => app.script("return !!document.querySelector(arguments[0])", css);
// What the tooltip shows on screen (drawn, not only marked), or null.
const tipShown = () => app.script("const t = document.querySelector('.quiet-tip'); return t && t.getClientRects().length > 0 ? t.innerText : null");

before(async () => {
  app = await startApp({ home, env: { SHELL: slowShell } });
  await app.element(tid("app-root"));
  ws = (await page.call(app, "workspace_create", { name: "demo", agent: "shell", color: "#7c9cff", cwd: folder, worktree: null })).id;
  await app.reload();
  await app.click(tid("home-button"));
  await app.element(tid("home-row", `[data-workspace-id="${ws}"]`));
  // A small window, focused for the keys xdotool types.
  const win = app.windowId();
  execFileSync("xdotool", ["windowsize", "--sync", win, "960", "640"]);
  execFileSync("xdotool", ["windowfocus", "--sync", win]);
  await waitFor(() => app.script("return document.hasFocus()"), "the window to take the focus");
});
after(async () => {
  await app?.stop();
  removeHome(home);
});

test("a focused terminal keeps the shell's Ctrl keys and opens a second terminal with Ctrl+Shift+T", async () => {
  await app.click(tid("home-row", `[data-workspace-id="${ws}"]`));
  await app.click(tid("stage-new-terminal"));
  sessions.push(await (await app.element(tid("block"))).getAttribute("data-session-id"));
  await waitFor(async () => ((await page.terminalText(app, sessions[0])) ?? "").trim() !== "", "the shell's prompt");
  await inTerminal(sessions[0]);
  // Ctrl+R is the shell's history search, not the page's history palette.
  key("ctrl+r");
  await page.terminalLine(app, sessions[0], /reverse-i-search/);
  assert.equal(await shown(tid("history-palette")), false);
  key("ctrl+g");
  key("ctrl+shift+t");
  // In a small window the stage may show one block with tabs: the sessions are counted by their views.
  await app.count(tid("session-view"), 2);
  const ids = await app.script("return [...document.querySelectorAll('[data-testid=session-view]')].map((b) => b.getAttribute('data-session-id'))");
  sessions.push(ids.find((id) => id !== sessions[0]));
  await inTerminal(sessions[1]);
});

test("from a focused terminal: switch session by number and back, and step with Ctrl+Shift+[ ]", async () => {
  key("alt+1");
  await inTerminal(sessions[0]);
  key("alt+2");
  await inTerminal(sessions[1]);
  key("ctrl+shift+bracketleft");
  await inTerminal(sessions[0]);
  key("ctrl+shift+bracketright");
  await inTerminal(sessions[1]);
});

test("from a focused terminal: the palette, the quick switcher, settings and back by tab number", async () => {
  key("ctrl+shift+k");
  await app.element(tid("command-palette"));
  key("Escape");
  await app.count(tid("command-palette"), 0);
  await inTerminal(sessions[1]);
  key("ctrl+shift+p");
  await app.element(tid("quick-switcher"));
  key("Escape");
  await app.count(tid("quick-switcher"), 0);
  await inTerminal(sessions[1]);
  key("ctrl+shift+comma");
  await app.element(tid("settings"));
  // Back to the workspace's stage with its tab number, and into its terminal.
  key("ctrl+shift+1");
  await app.element(tid("stage", `[data-workspace-id="${ws}"]`));
  await inTerminal(sessions[1]);
});

test("from a focused terminal: the shortcut sheet lists the chords that work there", async () => {
  key("ctrl+question");
  const sheet = await app.element(tid("shortcut-sheet"));
  const text = await app.script("return arguments[0].innerText", sheet);
  assert.match(text, /Session 1–9 of this workspace\s*Alt\s*1\s*to\s*Alt\s*9/);
  assert.match(text, /Find in current session\s*Ctrl\s*Shift\s*F/);
  assert.match(text, /Find across all sessions — or past chats\s*Ctrl\s*Alt\s*Shift\s*F/);
  await app.screenshot("keys-shortcut-sheet");
  key("Escape");
  await app.count(tid("shortcut-sheet"), 0);
  await inTerminal(sessions[1]);
});

test("from a focused terminal: Ctrl+Shift+W asks, and closes the session on screen", async () => {
  key("ctrl+shift+w");
  await app.element(tid("confirm-dialog"));
  await app.click(tid("confirm-ok"));
  await app.count(tid("session-view"), 1);
  await app.element(tid("session-view", `[data-session-id="${sessions[0]}"]`));
});

test("keys typed while a new terminal starts reach its shell whole, and the terminal says it is starting", async () => {
  const made = path.join(folder, "typed-ahead");
  key("ctrl+shift+t");
  await app.count(tid("session-view"), 2);
  const fresh = await app.script("return [...document.querySelectorAll('[data-testid=session-view]')].map((b) => b.getAttribute('data-session-id'))");
  const id = fresh.find((s) => s !== sessions[0]);
  await inTerminal(id);
  // Typed a key at a time (into the new terminal's folder, the workspace's) while the shell has not
  // printed anything yet.
  const typing = new Promise((resolve, reject) =>
    execFile("xdotool", ["type", "--delay", "40", "touch typed-ahead\n"], (error) => (error ? reject(error) : resolve())),
  );
  const starting = `${tid(`terminal-${id}`)} ${tid("terminal-starting")}`;
  await app.element(starting);
  await app.screenshot("terminal-starting");
  assert.equal(await shown(starting), true, "the screenshot shows the starting terminal");
  await typing;
  await waitFor(() => fs.existsSync(made), "the typed-ahead command to run");
  await app.count(starting, 0);
  assert.match(await page.terminalText(app, id), /touch typed-ahead/);
  assert.doesNotMatch((await page.terminalText(app, sessions[0])) ?? "", /touch/);
  sessions.push(id);
});

test("a menu shows the chords of the key map", async () => {
  await app.click(tid("avatar"));
  const menu = await app.element(".quiet-popover");
  const text = await app.script("return arguments[0].innerText", menu);
  assert.match(text, /Keyboard shortcuts\s*Ctrl\+\?/);
  assert.match(text, /Settings\s*Ctrl\+Shift\+,/);
  await app.screenshot("keys-avatar-menu");
  await page.clickButton(app, "Keyboard shortcuts", { within: ".quiet-popover" });
  await app.element(tid("shortcut-sheet"));
  key("Escape");
  await app.count(tid("shortcut-sheet"), 0);
});

test("a tooltip goes away on a key press and when a dialog opens", async () => {
  const tab = await app.element(tid("workspace-tab"));
  await app.driver.actions().move({ origin: tab }).perform();
  await waitFor(async () => /demo/.test((await tipShown()) ?? ""), "the tab's tooltip");
  assert.match(await tipShown(), /Ctrl\+Shift\+1/);
  key("shift");
  await waitFor(async () => (await tipShown()) === null, "the tooltip to hide on a key press");
  // Pointing again brings it back; a dialog opened from the keyboard takes it away.
  await app.driver.actions().move({ origin: await app.element(tid("avatar")) }).perform();
  await app.driver.actions().move({ origin: tab }).perform();
  await waitFor(async () => /demo/.test((await tipShown()) ?? ""), "the tab's tooltip again");
  await app.script("window.dispatchEvent(new CustomEvent('caldrow:workspace-settings', { detail: { id: arguments[0] } }))", ws);
  await app.element(tid("workspace-settings"));
  await waitFor(async () => (await tipShown()) === null, "the tooltip to hide under the dialog");
  await app.screenshot("keys-dialog-without-tooltip");
  key("Escape");
  await app.count(tid("workspace-settings"), 0);
});
