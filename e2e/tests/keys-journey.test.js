// A new user's first hour at the keyboard, with real keys (xdotool, through the X server) in an
// 860x540 window: the keyboard never gets lost after an overlay (the ones the palette opens too) or
// in a view opened from a terminal,
// the app's chords work from a terminal, dialogs show where Enter goes and ring what Tab reaches,
// and a form keeps what was typed. The workspace is a repository with one change. One app start.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { ARTIFACTS, isRunning, startApp, tid, waitFor, removeHome } from "../lib/app.js";
import * as page from "../lib/page.js";
import { typeAtOnce } from "../lib/keyboard.js";
import { chatHook } from "../lib/chat.js";

const home = fs.mkdtempSync(path.join(os.tmpdir(), "caldrow-e2e-keys-journey-"));
const repo = path.join(home, "projects", "demo");
// The fake Claude, for the chat beside the terminal.
const bin = path.join(home, "bin");
fs.mkdirSync(bin, { recursive: true });
fs.symlinkSync(path.resolve(import.meta.dirname, "../../tests/fakes/agents/claude"), path.join(bin, "claude"));
const env = { PATH: `${bin}:${process.env.PATH}` };

let app;
let ws;
let session;

const key = (...names) => execFileSync("xdotool", ["key", "--clearmodifiers", ...names]);
const typeText = (text) => execFileSync("xdotool", ["type", "--delay", "40", text]);
const inTerminal = (id) => page.inTerminal(app, id);
const shown = (css) => app.script("return !!document.querySelector(arguments[0])", css);

/** The session the page has focused, as it keeps it for the next start. */
const focusedSession = () => app.script("return JSON.parse(localStorage.getItem('caldrow.focus.v1') ?? '{}').focusedSessionId ?? null");
const activeLabel = () => app.script("return document.activeElement?.getAttribute('aria-label') ?? document.activeElement?.innerText ?? ''");
const focusOn = (label, what) =>
  waitFor(async () => (await activeLabel()) === label, what).catch(async (error) => {
    error.message += ` (the focus is on ${await app.script("const a = document.activeElement; return a === document.body ? 'the body' : a?.outerHTML.slice(0, 160)")})`;
    throw error;
  });

/** Shows the workspace's terminals by its tab's chord and clicks into the terminal. */
async function backToTerminal() {
  key("ctrl+shift+1");
  await app.element(tid("stage", `[data-workspace-id="${ws}"]`));
  await app.click(tid(`terminal-${session}`));
  await inTerminal(session);
}

/** Runs a palette row by real keys: opens the palette, types the query, waits for the row's selection. */
async function runFromPalette(query, item) {
  key("ctrl+shift+k");
  await app.element(tid("command-palette"));
  typeText(query);
  await app.element(tid("palette-row", `[data-key="${item}"].is-selected`));
  key("Return");
}

before(async () => {
  const git = (...args) => execFileSync("git", ["-C", repo, ...args]);
  fs.mkdirSync(repo, { recursive: true });
  git("init", "-q", "-b", "main");
  git("-c", "user.name=Keys", "-c", "user.email=keys@example.com", "commit", "-q", "--allow-empty", "-m", "start");
  fs.writeFileSync(path.join(repo, "notes.md"), "draft\n");
  app = await startApp({ home, env, onboarding: true });
  await app.element(tid("onboarding-step-1"));
  const win = app.windowId();
  execFileSync("xdotool", ["windowsize", "--sync", win, "860", "540"]);
  execFileSync("xdotool", ["windowfocus", "--sync", win]);
  await waitFor(() => app.script("return document.hasFocus()"), "the window to take the focus");
});
after(async () => {
  await app?.stop();
  removeHome(home);
});

test("the welcome's last step: the arrows walk the agents and Space chooses one; they move the colour, and Enter there creates", async () => {
  for (let step = 2; step <= 4; step++) {
    key("Right");
    await app.element(tid(`onboarding-step-${step}`));
  }
  await app.click(tid("onboarding-folder"));
  typeText(repo);
  await app.click(tid("onboarding-name"));
  typeText("demo");
  await waitFor(() => app.script("return document.querySelector('[data-testid=onboarding-name]').value === 'demo'"), "the name typed");
  // The agent chips: from Claude Code, Left wraps round to the plain shell, and the step stays;
  // Space there chooses it.
  await app.click(tid("onboarding-agent-claude"));
  key("Left");
  await focusOn("Plain shell", "the plain shell chip to have the focus");
  await app.element(tid("onboarding-step-4"));
  key("space");
  await app.element(`${tid("onboarding-agent-shell")}[aria-checked=true]`);
  // A colour swatch: Right picks the next one; Enter there creates, as the hint says.
  await app.click(".onb-swatches [aria-label=Blue]");
  key("Right");
  await focusOn("Green", "the green swatch to have the focus");
  await app.element(tid("onboarding-step-4"));
  await app.screenshot("keys-journey-welcome-choices");
  key("Return");
  await app.count(tid("onboarding"), 0);
  const made = await page.call(app, "workspace_list");
  assert.equal(made.length, 1);
  assert.equal(made[0].agent, "shell");
  assert.equal(made[0].color, "#8ee5a1");
  assert.equal(made[0].cwd, repo);
  ws = made[0].id;
  await app.element(tid("stage", `[data-workspace-id="${ws}"]`));
  await app.click(tid("stage-new-terminal"));
  session = await (await app.element(tid("block"))).getAttribute("data-session-id");
  await waitFor(async () => ((await page.terminalText(app, session)) ?? "").trim() !== "", "the shell's prompt");
  await inTerminal(session);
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

test("the review and the task board opened from the palette give the keyboard back to the terminal", async () => {
  for (const { query, item, surface, word } of [
    { query: "review", item: "c:review", surface: "review-view", word: "reviewed" },
    { query: "tasks", item: "c:tasks", surface: "task-board", word: "tasked" },
    // Its code is there now: the board draws in the palette's own turn, before the palette is gone.
    { query: "tasks", item: "c:tasks", surface: "task-board", word: "tasked-again" },
  ]) {
    await inTerminal(session);
    await runFromPalette(query, item);
    await app.count(tid("command-palette"), 0);
    await waitFor(() => app.script("return !!document.activeElement?.closest(arguments[0])", tid(surface)), `the ${surface} to have the focus`);
    key("Escape");
    await app.count(tid(surface), 0);
    await inTerminal(session);
    typeText(`echo ${word}-$((40+2))`);
    key("Return");
    await page.terminalLine(app, session, `${word}-42`);
  }
});

test("Ctrl+? opens the shortcut sheet from a focused terminal", async () => {
  await inTerminal(session);
  key("ctrl+shift+slash");
  await app.element(tid("shortcut-sheet"));
  await app.screenshot("keys-journey-sheet");
  key("Escape");
  await app.count(tid("shortcut-sheet"), 0);
  await inTerminal(session);
});

test("with the shortcut sheet open its keys are its own, and Escape gives the keyboard back to the terminal", async () => {
  key("ctrl+shift+t");
  await app.count(tid("session-view"), 2);
  const other = await app.script("return [...document.querySelectorAll('[data-testid=session-view]')].map((b) => b.getAttribute('data-session-id')).find((id) => id !== arguments[0])", session);
  await inTerminal(other);
  key("alt+1");
  await inTerminal(session);
  key("ctrl+shift+slash");
  await app.element(tid("shortcut-sheet"));
  // Alt+2 would show the other session under the sheet.
  key("alt+2");
  await app.frames(2);
  assert.equal(await focusedSession(), session);
  await app.screenshot("keys-journey-sheet-keeps-its-keys");
  key("Escape");
  await app.count(tid("shortcut-sheet"), 0);
  await inTerminal(session);
  typeText("echo sheet-$((40+2))");
  key("Return");
  await page.terminalLine(app, session, /^sheet-42$/);
  assert.equal(await shown(".quiet-popover"), false, "no menu opened by the keys");
  // The other terminal goes again, so the journey goes on with one.
  key("alt+2");
  await inTerminal(other);
  key("ctrl+shift+w");
  await app.element(tid("confirm-dialog"));
  await app.click(tid("confirm-ok"));
  await app.count(tid("session-view"), 1);
  await app.click(tid(`terminal-${session}`));
  await inTerminal(session);
});

test("the word clear finds Clear scrollback in the palette, and the block menu has it", async () => {
  await inTerminal(session);
  typeText("echo before-clear");
  key("Return");
  await page.terminalLine(app, session, /^before-clear$/);
  key("ctrl+shift+k");
  await app.element(tid("command-palette"));
  typeText("clear");
  await app.element(tid("palette-row", '[data-key="c:clear"].is-selected'));
  await app.screenshot("keys-journey-palette-clear");
  key("Return");
  await app.count(tid("command-palette"), 0);
  await waitFor(async () => !((await page.terminalText(app, session)) ?? "").includes("before-clear"), "the scrollback to be cleared");
  await inTerminal(session);
  await app.click(`${tid("block", `[data-session-id="${session}"]`)} ${tid("block-more")}`);
  const menu = await app.element(tid("menu"));
  assert.match(await app.script("return arguments[0].innerText", menu), /Clear scrollback\s*Ctrl\+Alt\+Shift\+K/);
  await app.screenshot("keys-journey-block-menu-clear");
  key("Escape");
  await app.count(tid("menu"), 0);
  await app.click(tid(`terminal-${session}`));
  await inTerminal(session);
});

test("closing a session asks with Cancel focused and ringed, and Enter there cancels", async () => {
  key("ctrl+shift+w");
  await app.element(tid("confirm-dialog"));
  await waitFor(() => app.script("return document.activeElement?.dataset.testid === 'confirm-cancel'"), "Cancel to have the focus");
  const ring = await app.script("const s = getComputedStyle(document.activeElement); return [s.outlineStyle, s.outlineWidth]");
  assert.deepEqual(ring, ["solid", "2px"]);
  await app.screenshot("keys-journey-confirm-ring");
  key("Return");
  await app.count(tid("confirm-dialog"), 0);
  await app.element(tid("session-view", `[data-session-id="${session}"]`));
  await inTerminal(session);
});

test("the window menu's Preferences opens Settings", async () => {
  // The menu bar sits above the web view; its first menu is the application's.
  const bar = await app.script("return window.outerHeight - window.innerHeight");
  execFileSync("xdotool", ["mousemove", "--window", app.windowId(), "20", String(Math.max(4, Math.round(bar / 2))), "click", "1"]);
  // The menu is a window of its own beside the web view's: the screen shows it.
  await app.frames(2);
  execFileSync("import", ["-window", "root", path.join(ARTIFACTS, "keys-journey-window-menu.png")]);
  // GTK's rows: About, a separator, then Preferences.
  key("Down");
  key("Down");
  key("Return");
  await app.element(tid("settings"));
  await app.screenshot("keys-journey-preferences");
});

test("the New host form: the operating system is a choice of its own, and Escape asks before dropping what was typed", async () => {
  await app.click(tid("home-button"));
  await page.clickButton(app, "Hosts");
  await page.clickButton(app, "New host", { prefix: true });
  await app.element(tid("host-editor"));
  await waitFor(() => app.script("return document.activeElement?.dataset.testid === 'host-field-hostname'"), "the address field to have the focus");
  typeText("build.example");
  await app.click(`${tid("host-field-os")} [role=radio][aria-checked=true]`);
  key("Right");
  key("Right");
  await focusOn("Windows", "the Windows choice to have the focus");
  await app.screenshot("keys-journey-host-form");
  key("Escape");
  await app.element(tid("confirm-dialog"));
  assert.match(await app.script("return document.querySelector('[data-testid=confirm-dialog]').innerText"), /Discard this new host\?/);
  key("Return");
  await app.count(tid("confirm-dialog"), 0);
  assert.equal(await app.script("return document.querySelector('[data-testid=host-field-hostname]').value"), "build.example");
  assert.equal(await app.script("return document.querySelector('[data-testid=host-field-os] [aria-checked=true]').innerText"), "Windows");
  key("Escape");
  await app.element(tid("confirm-dialog"));
  key("Tab");
  key("Return");
  await app.count(tid("host-editor"), 0);
});

test("Ctrl+Alt+Shift+1 shows Home, also with a workspace on screen; its tab's chord brings the terminal back", async () => {
  await backToTerminal();
  key("ctrl+alt+shift+1");
  await app.element(tid("home"));
  assert.equal(await shown(tid("stage")), false);
  await app.screenshot("keys-journey-terminals-view-home");
  await backToTerminal();
});

test("the workspace settings open with the keyboard in the name, and Tab rings each control it reaches", async () => {
  await runFromPalette("workspace settings", "c:wsset");
  await waitFor(() => app.script("return document.activeElement?.dataset.testid === 'ws-name'"), "the name field to have the focus");
  assert.equal(await app.script("return document.activeElement.matches(':focus-visible')"), true, "the name field's ring");
  for (let i = 0; i < 3; i++) {
    const before = await app.script("return document.activeElement");
    key("Tab");
    await waitFor(async () => (await app.script("return document.activeElement !== arguments[0] && document.activeElement.matches(':focus-visible')", before)), `Tab ${i + 1} to ring what it reaches`).catch(async (error) => {
      error.message += ` (the focus is on ${await activeLabel()})`;
      throw error;
    });
  }
  await app.screenshot("keys-journey-settings-ring");
  key("Escape");
  await app.count(tid("workspace-settings"), 0);
  await inTerminal(session);
});

test("Settings and the library opened from a terminal take the keyboard, so typing finds at once", async () => {
  key("ctrl+shift+comma");
  await app.element(tid("settings"));
  await focusOn("Search settings", "the settings' search to have the focus");
  typeText("font");
  await app.element(".cset-results button");
  await runFromPalette("go to library", "c:lib");
  await app.element(tid("library"));
  await focusOn("Search the library", "the library's search to have the focus");
  await backToTerminal();
});

test("a snippet saved with Ctrl+Enter leaves the keyboard in the library, where Enter puts it in the terminal", async () => {
  await runFromPalette("go to library", "c:lib");
  await focusOn("Search the library", "the library's search to have the focus");
  await app.click(tid("library-tab-snippets"));
  await app.click(tid("library-new"));
  await focusOn("Name", "the new snippet's name to have the focus");
  typeText("Greet");
  key("Tab");
  typeText("echo snippet-$((3*3))");
  key("ctrl+Return");
  await app.count(tid("library-edit-text"), 0);
  await focusOn("Search the library", "the library's search to take the keyboard back");
  key("Return");
  await inTerminal(session);
  key("Return");
  await page.terminalLine(app, session, "snippet-9");
});

test("the Escape that closes the terminal's menu is the menu's: the program reading the keys never sees it", async () => {
  await backToTerminal();
  const canvas = `${tid(`terminal-${session}`)} .terminal-canvas`;
  // A program that shows each byte it reads (ESC as ^[), first one that leaves the mouse alone, then
  // one that tracks it: its right click goes to the program as a report and still opens the menu.
  for (const [tracking, line] of [
    [false, /^after-1$/],
    [true, /^(\^\[\[M.{3})+after-2$/],
  ]) {
    const n = tracking ? 2 : 1;
    typeText(`${tracking ? "printf '\\e[?1000h'; " : ""}cat -v`);
    key("Return");
    await waitFor(async () => (await page.terminalText(app, session)).trimEnd().endsWith("cat -v"), "cat to run");
    await app.frames(2);
    await app.rightClick(canvas);
    await app.element(tid("terminal-menu"));
    await waitFor(() => app.script("return document.activeElement?.dataset.testid === 'terminal-menu'"), "the menu to have the keyboard");
    if (!tracking) await app.screenshot("keys-journey-terminal-menu");
    key("Escape");
    await app.count(tid("terminal-menu"), 0);
    await inTerminal(session);
    typeText(`after-${n}`);
    key("Return");
    await page.terminalLine(app, session, line);
    key("ctrl+c");
    if (tracking) {
      typeText("printf '\\e[?1000l'");
      key("Return");
    }
  }
  await app.screenshot("keys-journey-terminal-menu-closed");
});

let chat;
const userMessages = async () => (await chatHook(app)("model", chat)).items.filter((i) => i.kind === "user").map((i) => i.text);
const composerText = () => app.script("return document.querySelector(`[data-testid=session-view][data-session-id='${arguments[0]}'] [data-testid=chat-input]`)?.value ?? null", chat);

test("Ctrl+Q stays the terminal's; Ctrl+Shift+Q quits from it", async () => {
  // A chat beside the terminal, for the start that follows.
  chat = await chatHook(app)("open", ws, repo);
  await app.element(tid("session-view", `[data-session-id="${chat}"]`));
  await app.click(tid(`terminal-${session}`));
  await inTerminal(session);
  key("ctrl+q");
  typeText("echo still-$((20+1))");
  key("Return");
  await page.terminalLine(app, session, /^still-21$/);
  const pid = app.pid;
  key("ctrl+shift+q");
  await waitFor(() => !isRunning(pid), "the program to quit");
});

test("started again, keys typed as soon as the window shows reach the terminal on screen whole, not the chat beside it", async () => {
  await app.stop();
  const typing = typeAtOnce("echo EARLY-KEYS-$((0+1))");
  app = await startApp({ home, env });
  await typing;
  // The whole line ran: its output needs every key of it, the first ones too.
  await page.terminalLine(app, session, /^EARLY-KEYS-1$/);
  assert.equal(await composerText(), "");
  assert.deepEqual(await userMessages(), []);
  await app.screenshot("keys-journey-early-keys");
});

test("started again on the chat, keys typed at once wait in its composer, and their Enter sends nothing", async () => {
  // Beside the terminal as the main block, the terminal's column is under 320 px at 860x540: the two
  // are tabs of one block, and the chat's tab shows it.
  await app.click(tid("block-tab", `[data-session-tab="${chat}"]`));
  await app.click(tid("session-view", `[data-session-id="${chat}"][data-shown=true] [data-testid=chat-input]`));
  await waitFor(() => app.script("return document.activeElement?.dataset.testid === 'chat-input'"), "the composer to have the focus");
  const pid = app.pid;
  key("ctrl+shift+q");
  await waitFor(() => !isRunning(pid), "the program to quit");
  await app.stop();
  const typing = typeAtOnce("fix the build");
  app = await startApp({ home, env });
  await typing;
  // Its Enter is a line break: the user has not seen the text yet.
  await waitFor(async () => (await composerText()) === "fix the build\n", "the typed text in the composer").catch(async (error) => {
    error.message += ` (it holds ${JSON.stringify(await composerText())})`;
    throw error;
  });
  await waitFor(() => app.script("return document.activeElement?.dataset.testid === 'chat-input'"), "the composer to have the focus");
  assert.deepEqual(await userMessages(), []);
  await app.screenshot("keys-journey-early-keys-chat");
});
