// A new user's first hour at the keyboard, with real keys (xdotool, through the X server) in an
// 860x540 window: the keyboard never gets lost after an overlay, the app's chords work from a
// terminal, dialogs show where Enter goes, and a form keeps what was typed. One app start.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { startApp, tid, waitFor, removeHome } from "../lib/app.js";
import * as page from "../lib/page.js";

const home = fs.mkdtempSync(path.join(os.tmpdir(), "caldrow-e2e-keys-journey-"));
const folder = path.join(home, "projects", "demo");
fs.mkdirSync(folder, { recursive: true });

let app;
let ws;
let session;

const key = (...names) => execFileSync("xdotool", ["key", "--clearmodifiers", ...names]);
const typeText = (text) => execFileSync("xdotool", ["type", "--delay", "40", text]);
const focusedTerminal = () =>
  app.script("return document.activeElement?.closest('[data-testid^=terminal-]')?.getAttribute('data-testid')?.slice(9) ?? null");
const inTerminal = (id) => waitFor(async () => (await focusedTerminal()) === id, `the terminal of ${id} to have the focus`);
const shown = (css) => app.script("return !!document.querySelector(arguments[0])", css);

before(async () => {
  app = await startApp({ home });
  await app.element(tid("app-root"));
  ws = (await page.call(app, "workspace_create", { name: "demo", agent: "shell", color: "#7c9cff", cwd: folder, worktree: null })).id;
  await app.reload();
  await app.click(tid("home-button"));
  await app.element(tid("home-row", `[data-workspace-id="${ws}"]`));
  const win = app.windowId();
  execFileSync("xdotool", ["windowsize", "--sync", win, "860", "540"]);
  execFileSync("xdotool", ["windowfocus", "--sync", win]);
  await waitFor(() => app.script("return document.hasFocus()"), "the window to take the focus");
  await app.click(tid("home-row", `[data-workspace-id="${ws}"]`));
  await app.click(tid("stage-new-terminal"));
  session = await (await app.element(tid("block"))).getAttribute("data-session-id");
  await waitFor(async () => ((await page.terminalText(app, session)) ?? "").trim() !== "", "the shell's prompt");
  await inTerminal(session);
});
after(async () => {
  await app?.stop();
  removeHome(home);
});

test("the shortcut sheet opened from the palette gives the keyboard back to the terminal", async () => {
  key("ctrl+shift+k");
  await app.element(tid("command-palette"));
  typeText("shortcut");
  await waitFor(() => app.script("return document.querySelector('[data-testid=command-palette] .is-selected')?.innerText ?? ''").then((t) => /Keyboard shortcuts/.test(t)), "the palette to offer the sheet");
  key("Return");
  await app.element(tid("shortcut-sheet"));
  key("Escape");
  await app.count(tid("shortcut-sheet"), 0);
  await inTerminal(session);
  // Keys typed now reach the shell.
  typeText("echo back-$((40+2))");
  key("Return");
  await page.terminalLine(app, session, /^back-42$/);
});

test("Ctrl+? opens the shortcut sheet from a focused terminal", async () => {
  key("ctrl+shift+slash");
  await app.element(tid("shortcut-sheet"));
  await app.screenshot("keys-journey-sheet");
  key("Escape");
  await app.count(tid("shortcut-sheet"), 0);
  await inTerminal(session);
});
