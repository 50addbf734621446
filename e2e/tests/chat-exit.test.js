// An idle Claude chat whose agent ends by itself while the user works in another workspace, in the
// real window against the fake agent: the agent is killed outright (as the system's memory killer
// would), the notice names the chat, its workspace and why where the user is looking, its "Open
// chat" goes to the chat, and the chat says how the agent ended and what it last wrote to standard
// error. One app start.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { Key } from "selenium-webdriver";
import { removeHome, tid, waitFor } from "../lib/app.js";
import { openNewChat, startWithFakeClaude } from "../lib/chat.js";

const home = fs.mkdtempSync(path.join(os.tmpdir(), "caldrow-e2e-chat-exit-"));
const record = path.join(home, "agent-start.json");
const LAST_WORDS = "claude: checking for updates\nError: connect ECONNREFUSED 127.0.0.1:9\n";

let app;
let workspace;
let elsewhere;

const inner = (css) => app.script("return document.querySelector(arguments[0])?.innerText ?? ''", css);
const model = (id) => app.script("return window.__caldrowChat.model(arguments[0])", id);
const openWorkspace = (id) => app.script(`window.dispatchEvent(new CustomEvent("caldrow:open-workspace", { detail: { id: arguments[0] } }))`, id);

before(async () => {
  ({ app, workspace } = await startWithFakeClaude({
    home,
    project: path.join(home, "projects", "api"),
    name: "api",
    env: { FAKE_AGENT_RECORD: record, FAKE_AGENT_STDERR: LAST_WORDS },
  }));
  const other = await app.invoke("workspace_create", { name: "docs", agent: "claude", color: "#5fbf6f", cwd: path.join(home, "projects", "api"), worktree: null });
  assert.ok(other.ok, other.error);
  elsewhere = other.value.id;
  await app.reload();
  await app.element(tid("app-root"));
  execFileSync("xdotool", ["windowsize", "--sync", app.windowId(), "860", "540"]);
});
after(async () => {
  await app?.stop();
  removeHome(home);
});

test("an idle chat whose agent is killed out of sight is announced, and says why it ended", async () => {
  const chatId = await openNewChat(app, workspace);
  await app.type(tid("chat-input"), "rename the handler");
  await app.type(tid("chat-input"), Key.ENTER);
  await waitFor(async () => {
    const m = await model(chatId);
    return m.phase === "ready" && !m.turn && m.items.some((i) => i.kind === "text");
  }, "the reply");

  // The user goes on in another workspace; the chat's agent sits idle, then is killed.
  await openWorkspace(elsewhere);
  await app.click(tid("stage-new-terminal"));
  await waitFor(async () => (await app.script("return document.activeElement?.closest('.xterm') !== null")) === true, "the terminal to take the keys");
  const agent = JSON.parse(fs.readFileSync(record, "utf8")).pid;
  process.kill(agent, "SIGKILL");

  const notice = await waitFor(async () => {
    const t = await inner("[data-testid=toast]");
    return t.includes("ended") && t;
  }, "the notice of the ended chat");
  assert.match(notice, /⚠ Claude ended: rename the handler/);
  assert.match(notice, /api\sClaude exited \(signal SIGKILL\): claude: checking for updates\sError: connect ECONNREFUSED 127\.0\.0\.1:9/);
  assert.match(notice, /Open chat/);
  await app.screenshot("chat-exit-notice");
  // It stays until it is seen: no countdown runs on it.
  assert.equal(await app.script("return document.querySelectorAll('[data-testid=toast] .toast-bar').length"), 0);

  await app.script("document.querySelector('[data-testid=toast] .toast-action').click()");
  await app.element(`[data-testid=chat-view][data-session-id="${chatId}"]`);
  const said = await waitFor(async () => {
    const t = await inner(`[data-testid=chat-view][data-session-id="${chatId}"]`);
    return t.includes("signal SIGKILL") && t;
  }, "the chat's word on how it ended");
  assert.match(said, /Claude exited \(signal SIGKILL\): claude: checking for updates\sError: connect ECONNREFUSED 127\.0\.0\.1:9/);
  assert.match(said, /Restart Claude/);
  assert.equal((await model(chatId)).phase, "exited");
  await app.screenshot("chat-exit-failed");
});
