// Usage limits in the real window, against a fake agent that runs into its 5-hour limit: the limit
// card in the conversation and the banner above the composer, the chat set to go on by itself at
// the reset (and cancelled), then a board run started at the limit that pauses there, set to
// continue at the reset, with its banner in the chat. One app start.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { Key } from "selenium-webdriver";
import { removeHome, tid, waitFor } from "../lib/app.js";
import * as page from "../lib/page.js";
import { openNewChat, startWithFakeClaude } from "../lib/chat.js";

const home = fs.mkdtempSync(path.join(os.tmpdir(), "caldrow-e2e-limits-"));
const project = path.join(home, "projects", "limited");

let app;
let workspace;

const clickButton = (label, options) => page.clickButton(app, label, options);
const inner = (css) => app.script("return document.querySelector(arguments[0])?.innerText ?? ''", css);

before(async () => {
  ({ app, workspace } = await startWithFakeClaude({ home, project, name: "limited", env: { FAKE_AGENT_LIMIT: "hit the limit|Work on task" } }));
});
after(async () => {
  await app?.stop();
  removeHome(home);
});

test("a limit hit shows the limit card and banner, and the chat can go on at the reset", async () => {
  const chatId = await openNewChat(app, workspace);
  await app.type(tid("chat-input"), "please hit the limit");
  await app.type(tid("chat-input"), Key.ENTER);

  const worded = /You've reached your 5-hour limit\. Claude can answer again .+ \(in 2 h\)\./;
  const card = await waitFor(async () => {
    const t = await inner("[data-testid=limit-card]");
    return worded.test(t) && t;
  }, "the limit card, worded with its reset");
  assert.match(card, worded);
  assert.equal(await app.script("return document.querySelector('[data-testid=limit-card]').className"), "chat-notice is-error is-limit");
  assert.equal(await app.script("return document.querySelector('[data-testid=limit-card]').title"), "Claude Code: You've hit your session limit");

  const banner = await waitFor(async () => {
    const t = await inner("[data-testid=limit-banner]");
    return t.includes("Continue when it resets") && t;
  }, "the limit banner");
  assert.match(banner, /^5-hour limit reached — Claude can answer again .+\./);

  await clickButton("Continue when it resets", { within: "[data-testid=limit-banner]", prefix: true });
  const waiting = await waitFor(async () => {
    const t = await inner("[data-testid=limit-banner]");
    return t.includes("Goes on") && t;
  }, "the waiting go-on");
  assert.match(waiting, /Goes on .+\s*Cancel/);
  assert.match(await inner(".toast-host, [data-testid=toasts], body"), /The chat goes on /);
  await app.screenshot("chat-limit-card");

  await clickButton("Cancel", { within: "[data-testid=limit-banner]", prefix: true });
  await waitFor(async () => (await inner("[data-testid=limit-banner]")).includes("Continue when it resets"), "the button back after cancelling");
  const stored = await app.script("return localStorage.getItem('caldrow.limitSchedules.v1')");
  assert.equal(stored, null);
});

test("a board run started at the limit pauses there and can continue when it resets", async () => {
  await app.script(`window.dispatchEvent(new CustomEvent("caldrow:open-tasks", { detail: { workspaceId: arguments[0] } }))`, workspace);
  await app.click(`${tid("tasks-empty")} button`);
  await app.type(`${tid("new-task-page")} textarea[aria-label="Title"]`, "Tidy the receipts page");
  await app.click(tid("add-task"));
  await app.element(tid("task-page"));
  await app.type(tid("task-board"), "\uE00C");
  await app.click(tid("work-through"));
  await app.click(tid("start-run"));

  // The account is at its limit: the gate asks first.
  const dialog = "[role=alertdialog], [role=dialog]";
  const asked = await waitFor(async () => {
    const t = await inner(dialog);
    return t.includes("5-hour limit reached") && t;
  }, "the limit gate");
  assert.match(asked, /Claude can't take on the board run until it resets/);
  assert.match(asked, /Start when the limit resets \(/);
  await app.screenshot("tasks-limit-gate");
  await clickButton("Start anyway", { within: dialog, prefix: true });

  const strip = await waitFor(async () => {
    const t = await inner("[data-testid=run-strip]");
    return t.includes("Paused — the 5-hour limit is reached") && t;
  }, "the run paused at the limit");
  assert.match(strip, /Continue when the limit resets \(/);
  await clickButton("Continue when the limit resets", { within: "[data-testid=run-strip]", prefix: true });
  await waitFor(async () => /Goes on .+\s*Cancel/.test(await inner("[data-testid=run-strip]")), "the run's waiting resume");
  await app.screenshot("tasks-run-paused-at-limit");

  await clickButton("Open chat", { within: "[data-testid=run-strip]", prefix: true });
  const banner = await waitFor(async () => {
    const t = await inner(".chat-run-banner");
    return t.includes("Board run paused at the limit") && t;
  }, "the board-run banner in the chat");
  assert.match(banner, /1 of 1/);
  assert.match(banner, /Goes on /);
  assert.match(await app.script("return document.querySelector('.chat-run-banner').className"), /is-paused is-limit/);
  await app.screenshot("chat-run-banner-paused");
});
