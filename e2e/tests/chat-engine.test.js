// The chat engine against a fake Claude Code in stream-JSON mode (tests/fakes/agents/claude on
// PATH): a chat started in a workspace, a message and its reply in the chat model, a permission
// request answered, a turn interrupted, and the agent stopped — all through the page's test hook.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { isRunning, removeHome, startApp, waitFor } from "../lib/app.js";
import { chatHook } from "../lib/chat.js";

const here = path.dirname(fileURLToPath(import.meta.url));
const home = fs.mkdtempSync(path.join(os.tmpdir(), "caldrow-e2e-chat-"));
const data = path.join(home, "Library", "Application Support", "Caldrow");
const bin = path.join(home, "bin");
const project = path.join(home, "project");
const record = path.join(home, "agent-start.json");

let app;
let chat;

// Runs a function of the test hook in the page (once the app is up).
const hook = (...args) => chatHook(app)(...args);
const model = () => hook("model", chat);
const texts = (m) => m.items.filter((i) => i.kind === "text").map((i) => i.text);

before(async () => {
  fs.mkdirSync(data, { recursive: true });
  fs.mkdirSync(project, { recursive: true });
  fs.writeFileSync(
    path.join(data, "workspaces.json"),
    JSON.stringify({ workspaces: [{ id: "ws-chat", name: "Chat lab", agent: "claude", color: "blue", created_at: Date.now(), position: 0, cwd: project }] }),
  );
  fs.mkdirSync(bin, { recursive: true });
  fs.symlinkSync(path.resolve(here, "../../tests/fakes/agents/claude"), path.join(bin, "claude"));
  app = await startApp({
    home,
    env: { PATH: `${bin}:${process.env.PATH}`, FAKE_AGENT_ASK_TOOL: "1", FAKE_AGENT_RECORD: record },
  });
  await waitFor(() => app.script("return !!window.__caldrowChat"), "the chat test hook");
  await waitFor(() => app.script("return true"), "the page");
});

after(async () => {
  await app?.stop();
  removeHome(home);
});

test("a chat starts in its workspace's folder, answers, asks, is interrupted and stops", async () => {
  chat = await hook("open", "ws-chat", project);
  await hook("start", chat);
  let m = await waitFor(async () => {
    const x = await model();
    return x.phase === "ready" && x;
  }, "the agent to be ready");
  // Like Claude Code, the agent names its folder and model only when the first turn starts.
  assert.equal(m.model, null);
  assert.equal(await hook("running", chat), true);
  // The agent was started with the in-app tools pre-allowed, in the chat's folder.
  const started = JSON.parse(fs.readFileSync(record, "utf8"));
  assert.equal(fs.realpathSync(started.cwd), fs.realpathSync(project));
  assert.match(started.argv.join(" "), /mcp__caldrow__list_tasks/);

  // A message goes out; the agent's reply lands in the model, then it asks to run a command.
  assert.equal(await hook("send", chat, "hello there"), true);
  m = await waitFor(async () => {
    const x = await model();
    return x.asks.length === 1 && x;
  }, "the permission request");
  assert.deepEqual(texts(m), ["You said: hello there"]);
  assert.equal(m.cwd, project);
  assert.equal(m.model, "fake-model");
  assert.equal(m.phase, "working");
  assert.equal(m.asks[0].tool_name, "Bash");
  assert.deepEqual(m.asks[0].input, { command: "echo hi" });

  // Allowed: the tool runs and the turn ends well.
  await hook("answer", chat, m.asks[0].requestId, "allow");
  m = await waitFor(async () => {
    const x = await model();
    return x.phase === "ready" && x.lastTurn && x;
  }, "the end of the first turn");
  assert.equal(m.asks.length, 0);
  const tool = m.items.find((i) => i.kind === "tool");
  assert.equal(m.tools[tool.id].status, "done");
  assert.equal(m.tools[tool.id].output, "hi");
  assert.match(m.sessionId, /^[0-9a-f-]{36}$/);

  // A second turn is interrupted while the agent waits for its answer: no error shows.
  await hook("send", chat, "do more");
  await waitFor(async () => (await model()).asks.length === 1, "the second permission request");
  await hook("interrupt", chat);
  m = await waitFor(async () => {
    const x = await model();
    return x.phase === "ready" && !x.interrupting && x;
  }, "the interrupted turn to end");
  assert.equal(m.asks.length, 0);
  assert.deepEqual(
    m.items.filter((i) => i.kind === "notice" && i.tone === "error"),
    [],
  );
  assert.deepEqual(texts(m), ["You said: hello there", "You said: do more"]);

  // Stopped: the process ends, the record says so once, and a late exit event changes nothing.
  await hook("stop", chat);
  m = await model();
  assert.equal(m.phase, "exited");
  assert.equal(await hook("running", chat), false);
  await waitFor(() => !isRunning(started.pid), "the agent process to end");
  const after = await model();
  assert.equal(after.items.length, m.items.length);
  assert.equal(after.error, null);

  // A new chat on that conversation shows it from the agent's transcript.
  const again = await hook("open", "ws-chat", project, null, m.sessionId);
  await hook("start", again);
  const resumed = await waitFor(async () => {
    const x = await hook("model", again);
    return x.phase === "ready" && x;
  }, "the resumed chat to be ready");
  assert.equal(resumed.sessionId, m.sessionId);
  assert.deepEqual(
    resumed.items.filter((i) => i.kind === "user").map((i) => i.text),
    ["hello there", "do more"],
  );
  assert.deepEqual(texts(resumed), ["You said: hello there", "You said: do more"]);
  assert.ok(resumed.items.filter((i) => i.kind === "tool").every((i) => resumed.tools[i.id].status !== "running"));
  await hook("stop", again);
});

test("a chat left running when the page reloads starts again on its conversation, and its old agent ends", async () => {
  const id = await hook("open", "ws-chat", project);
  await hook("start", id);
  await waitFor(async () => (await hook("model", id)).phase === "ready", "the agent to be ready");
  const before = JSON.parse(fs.readFileSync(record, "utf8"));
  await hook("send", id, "before the reload");
  await waitFor(async () => (await hook("model", id)).asks.length === 1, "the permission request");

  await app.reload();
  await waitFor(() => app.script("return !!window.__caldrowChat"), "the chat test hook after the reload");
  await hook("start", id);
  const m = await waitFor(async () => {
    const x = await hook("model", id);
    return x.phase === "ready" && x;
  }, "the chat to be ready again");
  assert.equal(m.error, null);
  assert.equal(await hook("running", id), true);
  const again = JSON.parse(fs.readFileSync(record, "utf8"));
  assert.notEqual(again.pid, before.pid);
  await waitFor(() => !isRunning(before.pid), "the old agent to end");

  await hook("send", id, "after the reload");
  await waitFor(async () => texts(await hook("model", id)).includes("You said: after the reload"), "the reply after the reload");
  await hook("stop", id);
});
