// The Library in the real window with real keys (xdotool) at 860x540, in a workspace with a
// terminal and a chat of the fake Claude: a snippet runs in the terminal and the chat stays, a
// prompt's Send sends to the chat, the keys work after a click on a row, and a prompt or snippet
// of several lines typed into a shell runs none of them; the palette offers a command that comes
// close to a word nothing matches. One app start.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { removeHome, tid, waitFor } from "../lib/app.js";
import { startWithFakeClaude } from "../lib/chat.js";
import * as page from "../lib/page.js";

const home = fs.mkdtempSync(path.join(os.tmpdir(), "caldrow-e2e-library-"));
const project = path.join(home, "projects", "demo");

let app;
let ws;
let terminal;
let chat;

const key = (...names) => execFileSync("xdotool", ["key", "--clearmodifiers", ...names]);
const typeText = (text) => execFileSync("xdotool", ["type", "--delay", "40", text]);
const model = () => app.script("return window.__caldrowChat.model(arguments[0])", chat);
const userTexts = async () => (await model()).items.filter((i) => i.kind === "user").map((i) => i.text);
const activeLabel = () => app.script("return document.activeElement?.getAttribute('aria-label') ?? ''");
const goLabel = () => app.script("return document.querySelector('[data-testid=library-go]')?.innerText.split('\\n')[0].trim() ?? ''");
const session = (id) => app.script("return JSON.parse(localStorage.getItem('caldrow.sessions.v1') || '[]').find((s) => s.id === arguments[0]) ?? null", id);

/** Opens the Library from the command palette by keys, on the given tab. */
async function openLibrary(tab) {
  key("ctrl+shift+k");
  await app.element(tid("command-palette"));
  typeText("go to library");
  await app.element(tid("palette-row", '[data-key="c:lib"].is-selected'));
  key("Return");
  await app.element(tid("library"));
  await waitFor(async () => (await activeLabel()) === "Search the library", "the library's search to have the focus");
  await app.click(tid(`library-tab-${tab}`));
}

/** Clicks (with the mouse) the Library row whose title holds `title`. */
async function clickRow(title) {
  const row = await waitFor(
    () => app.script("return [...document.querySelectorAll('[data-testid=library-row]')].find((x) => x.innerText.includes(arguments[0])) ?? null", title),
    `the row "${title}"`,
  );
  await row.click();
  await waitFor(() => app.script("return arguments[0].classList.contains('is-selected')", row), `the row "${title}" to be selected`);
}

/** Shows a session of the workspace by its tab. */
async function show(id) {
  await page.openWorkspace(app, ws);
  await app.click(`[data-session-tab="${id}"]`);
  await app.element(tid("session-view", `[data-session-id="${id}"][data-shown=true]`));
}

/** Shows the workspace's terminal and gives it the keyboard. */
async function toTerminal() {
  await show(terminal);
  await app.click(tid(`terminal-${terminal}`));
  await page.inTerminal(app, terminal);
}

before(async () => {
  ({ app, workspace: ws } = await startWithFakeClaude({ home, project, name: "demo" }));
  const win = app.windowId();
  execFileSync("xdotool", ["windowsize", "--sync", win, "860", "540"]);
  execFileSync("xdotool", ["windowfocus", "--sync", win]);
  await waitFor(() => app.script("return document.hasFocus()"), "the window to take the focus");
  await page.openWorkspace(app, ws);
  await app.click(tid("stage-new-terminal"));
  terminal = await (await app.element(tid("block"))).getAttribute("data-session-id");
  await waitFor(async () => ((await page.terminalText(app, terminal)) ?? "").trim() !== "", "the shell's prompt");
  // The chat comes last, so it is the session in use when the Library opens.
  key("ctrl+shift+k");
  await app.element(tid("command-palette"));
  typeText("new claude chat");
  await app.element(tid("palette-row", '[data-key="c:chat"].is-selected'));
  key("Return");
  chat = await waitFor(() => app.script("return document.querySelector('[data-testid=chat-view]')?.dataset.sessionId ?? null"), "the chat");
  await waitFor(async () => ["ready", "working"].includes((await model()).phase), "the agent to start");
  await app.click(tid("chat-input"));
  typeText("hello there");
  key("Return");
  await waitFor(async () => (await app.script("return document.querySelector('[data-testid=chat-view]')?.innerText ?? ''")).includes("You said: hello there"), "the chat's reply");
  await page.call(app, "snippet_create", { input: { name: "Greet", command: "echo snippet-$((6*7))-ran" } });
});
after(async () => {
  await app?.stop();
  removeHome(home);
});

test("a snippet run with a chat in use runs in the workspace's terminal, and the chat stays", async () => {
  await openLibrary("snippets");
  await clickRow("Greet");
  const label = await goLabel();
  assert.match(label, /^Run in /);
  assert.doesNotMatch(label, /Claude/);
  await app.screenshot("library-snippet-beside-chat");
  key("ctrl+Return");
  await page.terminalLine(app, terminal, "snippet-42-ran");
  assert.equal((await session(chat))?.agentView, "chat");
  // Back to the chat: its conversation is there.
  await show(chat);
  await waitFor(async () => (await app.script("return document.querySelector('[data-testid=chat-view]')?.innerText ?? ''")).includes("You said: hello there"), "the conversation to be there");
  await app.screenshot("library-chat-kept");
});

test("a prompt's Send sends it to the chat", async () => {
  await show(chat);
  await openLibrary("prompts");
  await clickRow("Explain this file");
  assert.equal(await goLabel(), "Send to Claude");
  await app.screenshot("library-send-to-chat");
  await app.click(tid("library-go"));
  await waitFor(async () => (await userTexts()).some((t) => /Walk me through what this file does/.test(t)), "the prompt sent as a message");
  await waitFor(async () => (await app.script("return document.querySelector('[data-testid=chat-view]')?.innerText ?? ''")).includes("You said: Walk me through"), "the agent's reply");
  assert.equal(await app.script("return document.querySelector('[data-testid=chat-input]').value"), "");
  await app.screenshot("library-sent-in-chat");
});

test("the Library's keys work after a click on a row: / finds, Enter inserts, Ctrl+Enter sends", async () => {
  await openLibrary("prompts");
  await clickRow("Write tests for current file");
  assert.notEqual(await activeLabel(), "Search the library");
  key("slash");
  await waitFor(async () => (await activeLabel()) === "Search the library", "/ to focus the search");
  assert.equal(await app.script("return document.querySelector('[aria-label=\"Search the library\"]').value"), "");
  await clickRow("Write tests for current file");
  key("ctrl+Return");
  await waitFor(async () => (await userTexts()).some((t) => /Write tests for the file I'm currently in/.test(t)), "the prompt sent by Ctrl+Enter");

  await openLibrary("prompts");
  await clickRow("Review staged diff");
  key("Return");
  await waitFor(async () => /Review the staged changes/.test(await app.script("return document.querySelector('[data-testid=chat-input]')?.value ?? ''")), "the prompt put in the chat's input");
  assert.equal((await userTexts()).filter((t) => /Review the staged changes/.test(t)).length, 0);
  await app.screenshot("library-inserted-in-chat");
  await app.click(tid("chat-input"));
  key("ctrl+a");
  key("BackSpace");
});

test("a prompt or snippet of several lines typed into a shell runs none of them", async () => {
  const marker = path.join(project, "pwned");
  await toTerminal();
  // The prompt written as a user would, line by line, in the Library's form.
  await openLibrary("prompts");
  await app.click(tid("library-new"));
  await waitFor(async () => (await activeLabel()) === "Name", "the new prompt's name to have the focus");
  typeText("Lines");
  key("Tab");
  typeText("Review this.");
  key("Return");
  typeText("touch pwned");
  key("Return");
  typeText("Thanks!");
  key("ctrl+Return");
  await app.count(tid("library-edit-text"), 0);
  assert.equal(await app.script("return document.querySelector('.library-row.is-selected')?.innerText.split('\\n')[0]"), "Lines");
  // The target is the terminal now: it was the session in use.
  key("Return");
  await page.terminalLine(app, terminal, /Thanks!$/);
  await new Promise((r) => setTimeout(r, 1500));
  assert.equal(fs.existsSync(marker), false, "a line of the prompt ran");
  await app.screenshot("library-lines-held");
  await toTerminal();
  key("ctrl+c");

  // A snippet's CR is a line break as much.
  await page.call(app, "snippet_create", { input: { name: "Two", command: "echo one\rtouch pwned" } });
  await openLibrary("snippets");
  await clickRow("Two");
  key("Return");
  await page.terminalLine(app, terminal, /touch pwned$/);
  await new Promise((r) => setTimeout(r, 1500));
  assert.equal(fs.existsSync(marker), false, "the snippet's first line ran");
  await toTerminal();
  key("ctrl+c");

  // A program that doesn't take a bracketed paste is given nothing.
  await toTerminal();
  typeText("clear; cat");
  key("Return");
  await new Promise((r) => setTimeout(r, 1000));
  await openLibrary("prompts");
  await clickRow("Lines");
  key("Return");
  const notice = await app.toast("Not typed into the terminal");
  assert.match(await app.script("return arguments[0].innerText", notice), /more than one line, and the program in that terminal would run each line/);
  // Pointing at the notice holds it while the picture is taken.
  await app.driver.actions().move({ origin: notice }).perform();
  await app.screenshot("library-lines-refused");
  assert.doesNotMatch(await page.terminalText(app, terminal), /Review this/);
  await toTerminal();
  key("ctrl+d");
  await new Promise((r) => setTimeout(r, 500));
  assert.equal(fs.existsSync(marker), false);
});

test("the palette offers the command that comes close to a word nothing matches", async () => {
  await show(chat);
  key("ctrl+shift+k");
  await app.element(tid("command-palette"));
  typeText("environment");
  // xdotool returns once the keys are sent, not once the page has read them all.
  const empty = () => app.script("return document.querySelector('.cmdp-empty')?.innerText ?? ''");
  await waitFor(async () => (await empty()).includes("“environment”"), "the palette to read the whole word");
  await app.element(tid("palette-row", '[data-key="c:wsset"].is-selected'));
  assert.match(await empty(), /^Nothing matches “environment” — 1 command comes close/);
  await app.screenshot("library-palette-comes-close");
  key("Return");
  await app.element(tid("workspace-settings"));
  key("Escape");
  await app.count(tid("workspace-settings"), 0);
});
