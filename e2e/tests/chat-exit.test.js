// An idle Claude chat whose agent ends by itself while the user works in another workspace, in the
// real window against the fake agent: the agent is killed outright (as the system's memory killer
// would), the notice names the chat, its workspace and why where the user is looking, its "Open
// chat" goes to the chat, and the chat says how the agent ended and what it last wrote to standard
// error. Restarted, it then crashes the way the real agent's runtime does, and the chat names the
// fault from its crash report rather than the registers that end it. Restarted again, the agent's
// supervisor (the reaper it runs under) is killed outright, and the chat says so as its agent
// ends with it. One app start.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { Key } from "selenium-webdriver";
import { removeHome, tid, waitFor } from "../lib/app.js";
import { openNewChat, startWithFakeClaude } from "../lib/chat.js";
import { openWorkspace } from "../lib/page.js";

const home = fs.mkdtempSync(path.join(os.tmpdir(), "caldrow-e2e-chat-exit-"));
const record = path.join(home, "agent-start.json");
// What each start of the fake agent writes to standard error, read anew at every start.
const lastWords = path.join(home, "agent-stderr.txt");
const LAST_WORDS = "claude: checking for updates\nError: connect ECONNREFUSED 127.0.0.1:9\n";

let app;
let workspace;
let elsewhere;

const inner = (css) => app.script("return document.querySelector(arguments[0])?.innerText ?? ''", css);
const model = (id) => app.script("return window.__caldrowChat.model(arguments[0])", id);
const openStage = (id) => openWorkspace(app, id);
// The parent of a process, from /proc: the command name may hold spaces and parentheses.
const parentOf = (pid) => {
  const stat = fs.readFileSync(`/proc/${pid}/stat`, "utf8");
  return Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
};
const running = (pid) => {
  try {
    return !/^\S+ \(.*\) Z/s.test(fs.readFileSync(`/proc/${pid}/stat`, "utf8"));
  } catch {
    return false;
  }
};

// How Claude Code's runtime (Bun) ends its standard error when it crashes.
const CRASH_REPORT = `============================================================
Bun v1.5.0 (6a65ecb61) Linux x64
Elapsed: 6000ms | User: 367ms | Sys: 89ms

panic(main thread): Segmentation fault at address 0x5BE
oh no: Bun has crashed. This indicates a bug in Bun, not your code.

To send a redacted crash report to Bun's team,
please file a GitHub issue using the link below:

 https://bun.report/1.5.0/la16a65ecbmggggwBugogCssv8xDkgq8xDq4h8xDym+xuDq2kotD65tl2DiuintDw01mtDA2A87C
Registers: rax=0xfffffffffffffffc rbx=0x400 rcx=0x38f1ec7 rdx=0x400 rip=0x38f1ec7
Code at rip: 8d 48 26 83 f9 25 77 1e 48 83 f9 22 0f 84 dd 01
`;

before(async () => {
  fs.writeFileSync(lastWords, LAST_WORDS);
  ({ app, workspace } = await startWithFakeClaude({
    home,
    project: path.join(home, "projects", "api"),
    name: "api",
    env: { FAKE_AGENT_RECORD: record, FAKE_AGENT_STDERR_FILE: lastWords },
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

let chatId;

test("an idle chat whose agent is killed out of sight is announced, and says why it ended", async () => {
  chatId = await openNewChat(app, workspace);
  await app.type(tid("chat-input"), "rename the handler");
  await app.type(tid("chat-input"), Key.ENTER);
  await waitFor(async () => {
    const m = await model(chatId);
    return m.phase === "ready" && !m.turn && m.items.some((i) => i.kind === "text");
  }, "the reply");

  // The user goes on in another workspace; the chat's agent sits idle, then is killed.
  await openStage(elsewhere);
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

test("a restarted chat whose agent crashes names the fault from its runtime's crash report", async () => {
  fs.writeFileSync(lastWords, CRASH_REPORT);
  const before = JSON.parse(fs.readFileSync(record, "utf8")).pid;
  const view = `[data-testid=chat-view][data-session-id="${chatId}"]`;
  await app.click(`${view} .chat-exited .chat-btn.is-primary`);
  await waitFor(async () => (await model(chatId)).phase === "ready", "the restarted agent");
  const agent = JSON.parse(fs.readFileSync(record, "utf8")).pid;
  assert.notEqual(agent, before);
  process.kill(agent, "SIGSEGV");

  const said = await waitFor(async () => {
    const t = await inner(view);
    return t.includes("signal SIGSEGV") && t;
  }, "the chat's word on the crash");
  assert.match(said, /Claude exited \(signal SIGSEGV\): panic\(main thread\): Segmentation fault at address 0x5BE/);
  assert.doesNotMatch(said, /Registers:|Code at rip/);
  assert.equal((await model(chatId)).phase, "exited");
  await app.screenshot("chat-exit-crash");
});

test("a chat whose agent's supervisor is killed ends its agent and says why", async () => {
  fs.writeFileSync(lastWords, LAST_WORDS);
  const view = `[data-testid=chat-view][data-session-id="${chatId}"]`;
  const before = JSON.parse(fs.readFileSync(record, "utf8")).pid;
  await app.click(`${view} .chat-exited .chat-btn.is-primary`);
  await waitFor(async () => (await model(chatId)).phase === "ready" && JSON.parse(fs.readFileSync(record, "utf8")).pid !== before, "the restarted agent");
  const agent = JSON.parse(fs.readFileSync(record, "utf8")).pid;
  // The agent's parent is the reaper's keeper, whose parent is the reaper the program started.
  const reaper = parentOf(parentOf(agent));
  process.kill(reaper, "SIGKILL");

  const said = await waitFor(async () => {
    const t = await inner(view);
    return t.includes("supervisor") && t;
  }, "the chat's word on its supervisor");
  assert.match(said, /Claude's supervisor ended, so Caldrow ended Claude and everything it started\./);
  assert.match(said, /Restart Claude/);
  assert.equal((await model(chatId)).phase, "exited");
  assert.equal(running(agent), false);
  await app.screenshot("chat-exit-supervisor");
});
