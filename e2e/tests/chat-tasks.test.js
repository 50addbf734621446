// Background tasks in the real window, against a fake agent that runs a build in the background:
// the panel appears, the open command shows its output as it grows, "Show more" loads all of it
// from its output file, and stopping it (after the confirmation) leaves it listed as ended while
// it stays open; then a background sub-agent shows its steps as it works and its report when it
// finishes. One app start.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { Key } from "selenium-webdriver";
import { removeHome, startApp, tid, waitFor } from "../lib/app.js";
import * as page from "../lib/page.js";

const here = path.dirname(fileURLToPath(import.meta.url));
const home = fs.mkdtempSync(path.join(os.tmpdir(), "caldrow-e2e-tasks-"));
const project = path.join(home, "projects", "builder");
const bin = path.join(home, "bin");

let app;
let workspace;
let chatId;
let outputFolder = null;

const model = () => app.script("return window.__caldrowChat.model(arguments[0])", chatId);
const inner = (css) => app.script("return document.querySelector(arguments[0])?.innerText ?? ''", css);
const clickButton = (label, options) => page.clickButton(app, label, options);
const shownOutput = () => inner(".chat-task-output pre");
const lastStep = async () => {
  const steps = [...(await shownOutput()).matchAll(/built step (\d+) of/g)];
  return steps.length ? Number(steps[steps.length - 1][1]) : 0;
};

before(async () => {
  fs.mkdirSync(project, { recursive: true });
  fs.mkdirSync(bin, { recursive: true });
  fs.symlinkSync(path.resolve(here, "../../tests/fakes/agents/claude"), path.join(bin, "claude"));
  app = await startApp({ home, env: { PATH: `${bin}:${process.env.PATH}`, FAKE_AGENT_BG_TASK: "in the background", FAKE_AGENT_BG_AGENT: "subagent" } });
  await app.element(tid("app-root"));
  const r = await app.invoke("workspace_create", { name: "builder", agent: "claude", color: "#3fb950", cwd: project, worktree: null });
  assert.equal(r.ok, true, r.error);
  workspace = r.value.id;
  await app.reload();
  await app.element(tid("app-root"));
});
after(async () => {
  await app?.stop();
  removeHome(home);
  // The fake agent's output folder for this project, in the shared temporary folder.
  if (outputFolder) fs.rmSync(outputFolder, { recursive: true, force: true });
});

test("a background command shows its output, loads all of it and is stopped", async () => {
  await page.openWorkspace(app, workspace);
  await app.click(tid("stage-new-chat"));
  await app.element(tid("chat-view"));
  chatId = await app.script("return document.querySelector('[data-testid=chat-view]').dataset.sessionId");
  await waitFor(async () => ["ready", "working"].includes((await model()).phase), "the agent to start");
  await app.type(tid("chat-input"), "run the build in the background");
  await app.type(tid("chat-input"), Key.ENTER);

  const head = await waitFor(async () => {
    const t = await inner(".chat-tasks");
    return t.includes("make -j4 all") && t;
  }, "the background-task panel");
  assert.match(head, /Running in background\s*1/);
  const file = Object.values((await model()).tools).find((t) => t.name === "Bash")?.output?.match(/written to: (\S+\.output)/)?.[1];
  assert.ok(file, "the tool result names the output file");
  outputFolder = path.dirname(path.dirname(file));

  await app.click(".chat-task-toggle[title='Show its output']");
  const note = await waitFor(async () => {
    const t = await inner(".chat-task-body");
    return /Last 4 KB of \d+ KB/.test(t) && t;
  }, "the tail of the output");
  assert.match(note, /Show more/);
  assert.match(await inner(".chat-task-head"), /^Running\s+\d+s\s*$/);
  // The progress marks redrawn with carriage returns and the colours are gone.
  const first = await shownOutput();
  assert.doesNotMatch(first, /building…|\[\s*\d+\/2000\]/);
  const before = await lastStep();
  await waitFor(async () => (await lastStep()) > before, "more output while the build runs");
  await app.screenshot("chat-background-task");

  await clickButton("Show more", { within: ".chat-task-body" });
  await waitFor(async () => (await shownOutput()).startsWith("built step 1 of"), "the whole output");
  assert.equal(await inner(".chat-task-body .chat-task-note"), "");
  const loaded = await lastStep();
  await waitFor(async () => (await lastStep()) > loaded, "output still growing after the whole was loaded");
  const steps = [...(await shownOutput()).matchAll(/built step (\d+) of/g)].map((m) => Number(m[1]));
  assert.deepEqual(steps, steps.map((_, i) => i + 1), "every line once, in order");

  await clickButton("Stop", { within: ".chat-task-row" });
  const dialog = "[role=alertdialog], [role=dialog]";
  const asked = await waitFor(async () => {
    const t = await inner(dialog);
    return t.includes("Stop this command?") && t;
  }, "the stop confirmation");
  assert.match(asked, /It stops now, and Claude is told it was stopped\./);
  assert.match(asked, /make -j4 all/);
  await clickButton("Stop", { within: dialog });
  await waitFor(async () => (await app.script("return document.querySelector('.chat-task')?.className")) === "chat-task is-open is-ended", "the task listed as ended");
  assert.match(await inner(".chat-task-head"), /^Stopped/);
  assert.equal((await model()).bgTasks.length, 0);
  assert.match(await inner("[data-testid=chat-view]"), /The background task was stopped/);

  await app.type(".chat-task-output", Key.ESCAPE);
  await waitFor(async () => (await app.all(".chat-tasks")).length === 0, "the panel to go once the ended task is closed");
});

test("a background sub-agent shows its steps as it works, then its report", async () => {
  await waitFor(async () => (await model()).phase === "ready", "the chat to be free");
  await app.type(tid("chat-input"), "ask a subagent to find the flaky test");
  await app.type(tid("chat-input"), Key.ENTER);
  await waitFor(async () => (await inner(".chat-tasks")).includes("Find the flaky test"), "the sub-agent in the panel");
  await app.click(".chat-task-toggle[title=\"Show what it's doing\"]");
  assert.match(await inner(".chat-task-head"), /^Running\s+explorer/);
  assert.match(await inner(".chat-task-body"), /What it was asked/);
  const steps = await waitFor(async () => {
    const t = await inner(".chat-task-steps");
    return t.includes("Reading tests/sync_test.cpp") && t;
  }, "the sub-agent's steps");
  assert.match(steps, /Grep\s*Looking for flaky tests/);
  assert.match(await inner(".chat-task-head"), /\d+ tool uses? · [\d.]+k tokens/);
  assert.equal(await app.script("return document.querySelector('.chat-task-steps li:last-child').getAttribute('aria-current')"), "step");

  const report = await waitFor(async () => {
    const t = await inner(".chat-task-report");
    return t.includes("Found it") && t;
  }, "the sub-agent's report");
  assert.match(report, /^Report/);
  assert.equal(await app.script("return document.querySelector('.chat-task-report strong')?.innerText"), "sync_retries_once");
  assert.match(await inner(".chat-task-head"), /^Finished\s+explorer\s+\d+s · 5 tool uses · 12\.0k tokens/);
  assert.equal(await app.script("return document.querySelector('.chat-task').className"), "chat-task is-open is-ended");
  assert.ok(await app.script("return !!document.querySelector('.chat-task-actions [title=\"Copy report\"]')"));
  await app.screenshot("chat-background-agent");

  await app.type(".chat-task-toggle", Key.ESCAPE);
  await waitFor(async () => (await app.all(".chat-tasks")).length === 0, "the panel to go once the finished task is closed");
});
